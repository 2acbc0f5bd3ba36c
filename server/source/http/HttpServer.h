#pragma once

#include "HttpTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace qsv
{
    class ConnectionDeadlines;

    /** The service's HTTP/1.1 (and HTTPS) server, on libmicrohttpd.

        libmicrohttpd reads and writes every connection from one event loop (epoll),
        so a client that trickles its request byte by byte, or keeps an idle
        connection open, costs a socket and a little memory, never a thread. Each
        connection is closed after `idleTimeoutSeconds` without a byte either way, and
        one that takes longer than `headerTimeoutSeconds` to send a request head or
        `bodyTimeoutSeconds` to send its body is answered 408 and closed (over TLS only
        closed), however steadily it trickles (see ConnectionDeadlines). The number of
        connections, overall and per client address, and the memory one connection may
        use for its request head are limited; a connection beyond a limit closes the
        longest-idle one rather than being refused (see ConnectionDeadlines).

        Handlers never run on the event loop: a request read whole is handed to one
        of two bounded worker pools (long requests, as the caller's predicate names
        them, to their own, so that a crowd of matches cannot hold up a log-in), its
        connection is suspended meanwhile and resumed with the reply. A pool whose
        queue is full answers 503 at once.

        The plug-in sends its page requests as GET with a form-encoded body, so every
        method may carry a body. Bodies need a Content-Length (chunked uploads are
        refused with 411) and are limited in size (413, before the body is read).

        Stopping closes the listening socket at once and answers new requests on
        open connections with 503; requests under way get `stopGraceMs` to finish.
        After that the handlers still running see HttpRequest::cancelled() and answer
        (503); once they have, or a short while later, every connection is closed and
        run() returns.

        Threads: bind on the starting thread, run() on one thread, stop() from any
        thread (not from a signal handler). */
    class HttpServer
    {
    public:
        using Handler = std::function<HttpResponse (HttpRequest&)>;
        using LogFunction = std::function<void (const std::string&)>;
        using Predicate = std::function<bool (const HttpRequest&)>;

        struct Limits
        {
            size_t maxBodyBytes = 25 * 1024 * 1024;
            size_t maxHeaderBytes = 64 * 1024; // the request head's memory, per connection
            int idleTimeoutSeconds = 15;
            // From a connection's opening, or a later request's first byte, to its complete
            // head; from the head to the complete body. 0: no limit.
            int headerTimeoutSeconds = 10;
            int bodyTimeoutSeconds = 60;
            int workerThreads = 8;     // ordinary requests
            int longWorkerThreads = 2; // requests the long-request predicate names
            int maxQueuedRequests = 256;
            int maxQueuedLongRequests = 32;
            int maxConnections = 1000;
            int maxConnectionsPerAddress = 200; // 0: no limit per client address
            int ioThreads = 1;                  // event loops
            int stopGraceMs = 300;
        };

        /** PEM text of the certificate (chain) and its private key; both empty for plain HTTP. */
        struct Tls
        {
            std::string certificate;
            std::string key;
        };

        HttpServer (Handler handler, Limits limits, LogFunction log, Predicate isLongRequest = {}, Tls tls = {});
        ~HttpServer();

        /** Listens on host:port (an IPv4 or IPv6 address; port 0 picks a free one) and
            starts reading requests; handlers run once run() is called. Returns the
            bound port, or -1 with `error` set. */
        int bind (const std::string& host, int port, std::string& error);

        /** Runs the handlers until stop(), then finishes as described above. */
        void run();

        void stop();

        int boundPort() const { return port; }

    private:
        struct Exchange;
        class WorkerPool;

        friend struct MhdCallbacks;

        int begin (MHD_Connection* connection, Exchange& exchange);
        int dispatch (MHD_Connection* connection, Exchange& exchange);
        int reply (MHD_Connection* connection, Exchange& exchange, HttpResponse response, bool close);
        void serve (Exchange& exchange);
        void logRequest (const HttpRequest& request, int status, double ms);
        void shutDown();
        bool waitUntil (int ms, const std::function<bool()>& done);

        Handler handler;
        Limits limits;
        LogFunction log;
        Predicate isLong;
        Tls tls;

        MHD_Daemon* daemon = nullptr;
        int listenFd = -1;
        int port = -1;
        std::atomic<bool> stopping { false };
        std::atomic<bool> cancelling { false }; // the stop's grace is over: handlers give up
        bool finished = false;

        std::mutex stateLock; // guards inFlight, awaitingReplies, stopRequested
        std::condition_variable stateSignal;
        int inFlight = 0;        // requests from their first line until their reply is sent
        int awaitingReplies = 0; // of those, the ones read whole and handed to a worker
        bool stopRequested = false;

        std::unique_ptr<WorkerPool> ordinary;
        std::unique_ptr<WorkerPool> longWork;
        std::unique_ptr<ConnectionDeadlines> deadlines; // from bind(); outlives the daemon
    };

} // namespace qsv
