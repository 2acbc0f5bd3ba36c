#pragma once

#include "HttpTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qsv
{

    /** A small HTTP/1.1 server over plain sockets.

        It exists because the plug-in sends its page requests as GET with a
        form-encoded body, which general-purpose servers drop; here every method may
        carry a body. Bodies need a Content-Length (chunked uploads are refused with
        411), are limited in size (413 beyond the limit, before anything is read) and
        are read whole. Connections are kept alive and served by a fixed pool of
        worker threads.

        Stopping closes the listening socket and the connections waiting for a
        request at once; requests being read or handled get `stopGraceMs` to finish
        (their replies say "Connection: close"). After that the handlers still
        running see HttpRequest::cancelled() and the connections still reading are
        closed, so run() returns soon after instead of when the last handler is done.

        Threads: bind on the starting thread, run() on the accept thread, stop() from
        any thread (not from a signal handler). */
    class HttpServer
    {
    public:
        using Handler = std::function<HttpResponse (HttpRequest&)>;
        using LogFunction = std::function<void (const std::string&)>;

        struct Limits
        {
            size_t maxBodyBytes = 25 * 1024 * 1024;
            size_t maxHeaderBytes = 64 * 1024;
            int idleTimeoutMs = 5000;
            int workerThreads = 16;
            int stopGraceMs = 300;
        };

        HttpServer (Handler handler, Limits limits, LogFunction log);
        ~HttpServer();

        /** Binds host:port (port 0 picks a free one). Returns the bound port, or -1. */
        int bind (const std::string& host, int port);

        /** Serves until stop(). */
        void run();

        void stop();

        int boundPort() const { return port; }

    private:
        /** Where a connection is, as far as stopping is concerned. */
        enum class Phase
        {
            idle,     // waiting for the first byte of a request
            reading,  // part of a request has arrived
            handling, // the handler runs
            writing   // the reply is being sent
        };

        void workerLoop();
        void setPhase (int fd, Phase phase);
        void finishInFlight();
        void serveConnection (int fd);
        void drain (int fd);
        bool readRequest (int fd, std::string& buffer, HttpRequest& request, HttpResponse& early, bool& keepAlive);
        bool readMore (int fd, std::string& buffer);
        void writeResponse (int fd, const HttpRequest& request, const HttpResponse& response, bool keepAlive);
        void logRequest (const HttpRequest& request, int status, double ms);

        Handler handler;
        Limits limits;
        LogFunction log;

        int listenFd = -1;
        int wakePipe[2] { -1, -1 };
        int port = -1;
        std::atomic<bool> stopping { false };
        std::atomic<bool> cancelling { false }; // the stop's grace is over: handlers give up

        std::mutex queueLock; // guards pending and openSockets; nothing is taken inside it
        std::condition_variable queueSignal;
        std::condition_variable closedSignal; // a connection was closed
        std::deque<int> pending;
        std::map<int, Phase> openSockets;
        std::vector<std::thread> workers;
    };

} // namespace qsv
