#include "HttpServer.h"

#include "ConnectionDeadlines.h"
#include "LogText.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace qsv
{

    /** What the server knows of one request, from its first line until its reply is sent. */
    struct HttpServer::Exchange
    {
        enum class Stage
        {
            fresh,   // the head is read; the handler has not been called yet
            reading, // the body arrives
            working, // a worker runs the handler; the connection is suspended
            answered // the reply waits to be queued, or has been
        };

        Stage stage = Stage::fresh;
        MHD_Connection* connection = nullptr;
        HttpRequest request;
        HttpResponse response;
        size_t expectedBytes = 0;
        bool tooLarge = false;
        bool awaitingReply = false; // counted in the server's replies still to be written
        ConnectionDeadlines::Connection* clock = nullptr;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };

    /** A fixed set of threads taking jobs from a bounded queue. Its threads start with
        start(); finish() lets them run what is queued, then ends them (or, when they
        never started, runs it on the calling thread). */
    class HttpServer::WorkerPool
    {
    public:
        WorkerPool (int threadCount, int maxQueued)
            : count (std::max (1, threadCount)),
              capacity ((size_t) std::max (1, maxQueued))
        {
        }

        ~WorkerPool() { finish(); }

        void start()
        {
            std::lock_guard<std::mutex> g (lock);
            if (finished || ! threads.empty())
                return;
            for (int i = 0; i < count; ++i)
                threads.emplace_back ([this]
                    { work(); });
        }

        /** False when the queue is full or the pool has finished. */
        bool submit (std::function<void()> job)
        {
            {
                std::lock_guard<std::mutex> g (lock);
                if (finished || jobs.size() >= capacity)
                    return false;
                jobs.push_back (std::move (job));
            }
            signal.notify_one();
            return true;
        }

        void finish()
        {
            std::vector<std::thread> running;
            {
                std::lock_guard<std::mutex> g (lock);
                if (finished)
                    return;
                finished = true;
                running.swap (threads);
            }
            signal.notify_all();
            for (auto& t : running)
                t.join();
            // Never started: what was queued still needs its answer.
            std::unique_lock<std::mutex> g (lock);
            while (! jobs.empty())
            {
                auto job = std::move (jobs.front());
                jobs.pop_front();
                g.unlock();
                job();
                g.lock();
            }
        }

    private:
        void work()
        {
            std::unique_lock<std::mutex> g (lock);
            while (true)
            {
                signal.wait (g, [this]
                    { return finished || ! jobs.empty(); });
                if (jobs.empty())
                    return;
                auto job = std::move (jobs.front());
                jobs.pop_front();
                g.unlock();
                job();
                g.lock();
            }
        }

        const int count;
        const size_t capacity;
        std::mutex lock;
        std::condition_variable signal;
        std::deque<std::function<void()>> jobs;
        std::vector<std::thread> threads;
        bool finished = false;
    };

    namespace
    {
        std::string addressOf (MHD_Connection* connection)
        {
            const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (info == nullptr || info->client_addr == nullptr)
                return "-";
            char text[INET6_ADDRSTRLEN] = {};
            const sockaddr* address = info->client_addr;
            if (address->sa_family == AF_INET)
                ::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (address)->sin_addr, text, sizeof (text));
            else if (address->sa_family == AF_INET6)
                ::inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (address)->sin6_addr, text, sizeof (text));
            return text[0] != '\0' ? text : "-";
        }
    } // namespace

    /** libmicrohttpd's C callbacks, with the server as their closure. */
    struct MhdCallbacks
    {
        static MHD_Result request (void* self, MHD_Connection* connection, const char*, const char* method, const char*, const char* uploadData,
            size_t* uploadSize, void** context)
        {
            auto& server = *static_cast<HttpServer*> (self);
            auto* exchange = static_cast<HttpServer::Exchange*> (*context);
            if (exchange == nullptr) // the request-line callback always makes one; be safe anyway
                return MHD_NO;
            exchange->connection = connection;
            using Stage = HttpServer::Exchange::Stage;
            switch (exchange->stage)
            {
                case Stage::fresh:
                    if (! server.deadlines->headReceived (exchange->clock))
                        return MHD_NO;
                    exchange->request.method = method != nullptr ? method : "";
                    return (MHD_Result) server.begin (connection, *exchange);

                case Stage::reading:
                    if (*uploadSize > 0)
                    {
                        // Counted as it comes, whatever the Content-Length said; the rest
                        // of an over-long body is read and dropped.
                        if (exchange->request.body.size() + *uploadSize > server.limits.maxBodyBytes)
                            exchange->tooLarge = true;
                        else
                            exchange->request.body.append (uploadData, *uploadSize);
                        *uploadSize = 0;
                        return MHD_YES;
                    }
                    if (! server.deadlines->requestReceived (exchange->clock))
                        return MHD_NO;
                    if (exchange->tooLarge)
                        return (MHD_Result) server.reply (connection, *exchange, HttpResponse::message (413, "Request body too large"), true);
                    return (MHD_Result) server.dispatch (connection, *exchange);

                case Stage::working:
                    return MHD_YES; // not called while suspended; nothing to do if it is

                case Stage::answered:
                    return (MHD_Result) server.reply (connection, *exchange, std::move (exchange->response), server.stopping);
            }
            return MHD_NO;
        }

        static ConnectionDeadlines::Connection* clockOf (MHD_Connection* connection)
        {
            const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            return info != nullptr ? static_cast<ConnectionDeadlines::Connection*> (info->socket_context) : nullptr;
        }

        static void* requestLine (void* self, const char* uri, MHD_Connection* connection)
        {
            auto& server = *static_cast<HttpServer*> (self);
            auto* exchange = new HttpServer::Exchange();
            exchange->clock = clockOf (connection);
            server.deadlines->requestStarted (exchange->clock);
            // The target as the client sent it: the router wants the path still
            // percent-encoded, and the form parser the query string as it is.
            const std::string target = uri != nullptr ? uri : "";
            const size_t q = target.find ('?');
            exchange->request.path = target.substr (0, q);
            if (q != std::string::npos)
                exchange->request.query = target.substr (q + 1);
            std::lock_guard<std::mutex> g (server.stateLock);
            ++server.inFlight;
            return exchange;
        }

        static void completed (void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
        {
            auto& server = *static_cast<HttpServer*> (self);
            server.deadlines->requestEnded (clockOf (connection));
            auto* exchange = static_cast<HttpServer::Exchange*> (*context);
            *context = nullptr;
            if (exchange == nullptr)
                return;
            {
                std::lock_guard<std::mutex> g (server.stateLock);
                --server.inFlight;
                if (exchange->awaitingReply)
                    --server.awaitingReplies;
            }
            server.stateSignal.notify_all();
            delete exchange;
        }

        /** Every connection's clock lives from its acceptance to its closing; libmicrohttpd
            tells of the closing before it closes the socket. */
        static void connection (void* self, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode event)
        {
            auto& deadlines = *static_cast<HttpServer*> (self)->deadlines;
            if (event == MHD_CONNECTION_NOTIFY_STARTED)
            {
                const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CONNECTION_FD);
                *socketContext = info != nullptr ? deadlines.opened (info->connect_fd, addressOf (connection)) : nullptr;
            }
            else
            {
                deadlines.closed (static_cast<ConnectionDeadlines::Connection*> (*socketContext));
                *socketContext = nullptr;
            }
        }

        static MHD_Result header (void* cls, MHD_ValueKind, const char* key, const char* value)
        {
            if (key != nullptr)
                (*static_cast<HeaderMap*> (cls))[key] = value != nullptr ? value : "";
            return MHD_YES;
        }
    };

    namespace
    {
        constexpr size_t largeRequestBytes = 1024 * 1024;
        constexpr int connectionSlack = 64;

        /** What a connection too slow to send its request is told before it is closed. */
        std::string timeoutReply()
        {
            const auto r = HttpResponse::message (408, "The request was not sent in time");
            return "HTTP/1.1 408 " + std::string (statusText (408)) + "\r\nServer: quillora-service\r\nContent-Type: " + r.contentType
                + "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string (r.body.size()) + "\r\n\r\n" + r.body;
        }

    } // namespace

    HttpServer::HttpServer (Handler h, Limits l, LogFunction lg, Predicate longRequest, Tls t)
        : handler (std::move (h)),
          limits (l),
          log (std::move (lg)),
          isLong (std::move (longRequest)),
          tls (std::move (t)),
          ordinary (std::make_unique<WorkerPool> (l.workerThreads, l.maxQueuedRequests)),
          longWork (std::make_unique<WorkerPool> (l.longWorkerThreads, l.maxQueuedLongRequests))
    {
    }

    HttpServer::~HttpServer()
    {
        stop();
        shutDown();
        if (listenFd >= 0)
            ::close (listenFd);
    }

    int HttpServer::bind (const std::string& host, int wantedPort, std::string& error)
    {
        sockaddr_storage address {};
        socklen_t addressSize = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*> (&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*> (&address);
        if (::inet_pton (AF_INET, host.c_str(), &v4->sin_addr) == 1)
        {
            v4->sin_family = AF_INET;
            v4->sin_port = htons ((uint16_t) wantedPort);
            addressSize = sizeof (sockaddr_in);
        }
        else if (::inet_pton (AF_INET6, host.c_str(), &v6->sin6_addr) == 1)
        {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons ((uint16_t) wantedPort);
            addressSize = sizeof (sockaddr_in6);
        }
        else
        {
            error = "not an IP address: " + host;
            return -1;
        }

        listenFd = ::socket (address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0)
        {
            error = std::string ("no socket: ") + std::strerror (errno);
            return -1;
        }
        int yes = 1;
        ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        if (::bind (listenFd, (sockaddr*) &address, addressSize) != 0 || ::listen (listenFd, 256) != 0)
        {
            error = "cannot listen on " + host + ":" + std::to_string (wantedPort) + ": " + std::strerror (errno);
            ::close (listenFd);
            listenFd = -1;
            return -1;
        }
        socklen_t size = sizeof (address);
        ::getsockname (listenFd, (sockaddr*) &address, &size);
        port = ntohs (address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);

        const bool secure = ! tls.certificate.empty() || ! tls.key.empty();
        deadlines = std::make_unique<ConnectionDeadlines> (
            std::chrono::seconds (std::max (0, limits.headerTimeoutSeconds)),
            std::chrono::seconds (std::max (0, limits.bodyTimeoutSeconds)), secure ? std::string() : timeoutReply(),
            [this] (bool body, double seconds)
            {
                if (log)
                    log (std::string (body ? "request body" : "request head") + " not complete after " + std::to_string ((int) seconds)
                        + " s: connection closed");
            },
            ConnectionDeadlines::Limits { std::max (1, limits.maxConnections), std::max (0, limits.maxConnectionsPerAddress) });

        unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
        std::vector<MHD_OptionItem> options {
            { MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr },
            { MHD_OPTION_CONNECTION_TIMEOUT, (intptr_t) std::max (1, limits.idleTimeoutSeconds), nullptr },
            // The limits are the deadlines' to keep (they close the longest-idle connection
            // rather than refuse the newcomer); libmicrohttpd's own is a backstop above them
            // for connections closed to make room that it has not yet let go.
            { MHD_OPTION_CONNECTION_LIMIT, (intptr_t) (std::max (1, limits.maxConnections) + connectionSlack), nullptr },
            { MHD_OPTION_CONNECTION_MEMORY_LIMIT, (intptr_t) limits.maxHeaderBytes, nullptr },
            { MHD_OPTION_URI_LOG_CALLBACK, (intptr_t) &MhdCallbacks::requestLine, this },
            { MHD_OPTION_NOTIFY_COMPLETED, (intptr_t) &MhdCallbacks::completed, this },
            { MHD_OPTION_NOTIFY_CONNECTION, (intptr_t) &MhdCallbacks::connection, this },
        };
        if (limits.ioThreads > 1)
            options.push_back ({ MHD_OPTION_THREAD_POOL_SIZE, (intptr_t) limits.ioThreads, nullptr });
        if (secure)
        {
            flags |= MHD_USE_TLS;
            options.push_back ({ MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*> (tls.key.c_str()) });
            options.push_back ({ MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*> (tls.certificate.c_str()) });
        }
        options.push_back ({ MHD_OPTION_END, 0, nullptr });

        daemon = MHD_start_daemon (flags, 0, nullptr, nullptr, (MHD_AccessHandlerCallback) &MhdCallbacks::request, this,
            MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        if (daemon == nullptr)
        {
            error = tls.certificate.empty() ? "the HTTP server did not start" : "the HTTPS server did not start (is the certificate or key unreadable?)";
            ::close (listenFd);
            listenFd = -1;
            return -1;
        }
        deadlines->start();
        return port;
    }

    int HttpServer::begin (MHD_Connection* connection, Exchange& exchange)
    {
        auto& request = exchange.request;
        request.remoteAddress = addressOf (connection);
        request.cancel = &cancelling;
        MHD_get_connection_values (connection, MHD_HEADER_KIND, &MhdCallbacks::header, &request.headers);

        if (stopping)
            return reply (connection, exchange, HttpResponse::message (503, "The service is stopping"), true);
        if (request.path.empty() || request.path[0] != '/')
            return reply (connection, exchange, HttpResponse::message (400, "Malformed request line"), true);
        if (! request.header ("Transfer-Encoding").empty())
            return reply (connection, exchange, HttpResponse::message (411, "A Content-Length is required"), true);

        const std::string lengthText = request.header ("Content-Length");
        if (! lengthText.empty())
        {
            if (lengthText.size() > 12 || lengthText.find_first_not_of ("0123456789") != std::string::npos)
                return reply (connection, exchange, HttpResponse::message (400, "Malformed Content-Length"), true);
            exchange.expectedBytes = (size_t) std::stoull (lengthText);
        }
        if (exchange.expectedBytes > limits.maxBodyBytes)
            return reply (connection, exchange, HttpResponse::message (413, "Request body too large"), true);

        // One allocation of the announced size, not a doubling string's copies.
        request.body.reserve (exchange.expectedBytes);
        exchange.stage = Exchange::Stage::reading;
        return MHD_YES;
    }

    int HttpServer::dispatch (MHD_Connection* connection, Exchange& exchange)
    {
        auto& pool = isLong && isLong (exchange.request) ? *longWork : *ordinary;
        exchange.stage = Exchange::Stage::working;
        {
            std::lock_guard<std::mutex> g (stateLock);
            exchange.awaitingReply = true;
            ++awaitingReplies;
        }
        // Suspended before the job can resume it.
        MHD_suspend_connection (connection);
        Exchange* x = &exchange;
        if (pool.submit ([this, x]
                { serve (*x); }))
            return MHD_YES;
        MHD_resume_connection (connection);
        exchange.stage = Exchange::Stage::answered;
        return reply (connection, exchange,
            stopping ? HttpResponse::message (503, "The service is stopping") : HttpResponse::message (503, "The service is busy; try again shortly"),
            stopping.load());
    }

    void HttpServer::serve (Exchange& exchange)
    {
        HttpResponse response;
        if (cancelling)
        {
            response = HttpResponse::message (503, "The service is stopping");
        }
        else
        {
            try
            {
                response = handler (exchange.request);
            }
            catch (const std::exception&)
            {
                response = HttpResponse::message (500, "Internal error");
            }
            catch (...)
            {
                response = HttpResponse::message (500, "Internal error");
            }
        }
        exchange.response = std::move (response);
        exchange.stage = Exchange::Stage::answered;
        // The request's memory goes now rather than when the client has taken the reply;
        // after a large one the allocator is asked to give its free pages back, which it
        // otherwise keeps in each worker's arena long after a burst of uploads.
        const bool large = exchange.request.body.capacity() >= largeRequestBytes;
        std::string().swap (exchange.request.body);
        if (large)
            ::malloc_trim (0);
        MHD_resume_connection (exchange.connection);
    }

    int HttpServer::reply (MHD_Connection* connection, Exchange& exchange, HttpResponse response, bool close)
    {
        if (! deadlines->requestReceived (exchange.clock))
            return MHD_NO;
        exchange.stage = Exchange::Stage::answered;
        exchange.response = std::move (response);
        const auto& r = exchange.response;
        // The body lives in the exchange, which outlives the reply's sending.
        MHD_Response* out = MHD_create_response_from_buffer (r.body.size(), const_cast<char*> (r.body.data()), MHD_RESPMEM_PERSISTENT);
        if (out == nullptr)
            return MHD_NO;
        // Some clients read the header block as if its first line were the status line and drop
        // it (JUCE 7's curl stream on Linux among them), so the first header is one nobody needs.
        MHD_add_response_header (out, "Server", "quillora-service");
        MHD_add_response_header (out, "Content-Type", r.contentType.c_str());
        MHD_add_response_header (out, "Cache-Control", "no-store");
        for (const auto& [k, v] : r.headers)
            MHD_add_response_header (out, k.c_str(), v.c_str());
        if (close)
            MHD_add_response_header (out, "Connection", "close");
        const auto result = MHD_queue_response (connection, (unsigned int) r.status, out);
        MHD_destroy_response (out);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - exchange.start).count();
        logRequest (exchange.request, r.status, ms);
        return result;
    }

    void HttpServer::run()
    {
        ordinary->start();
        longWork->start();
        {
            std::unique_lock<std::mutex> g (stateLock);
            stateSignal.wait (g, [this]
                { return stopRequested; });
        }
        shutDown();
    }

    void HttpServer::stop()
    {
        {
            std::lock_guard<std::mutex> g (stateLock);
            stopRequested = true;
        }
        stopping = true;
        stateSignal.notify_all();
    }

    bool HttpServer::waitUntil (int ms, const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g (stateLock);
        return stateSignal.wait_for (g, std::chrono::milliseconds (ms), done);
    }

    void HttpServer::shutDown()
    {
        if (finished || daemon == nullptr)
            return;
        finished = true;
        stopping = true;

        // No more connections: a client that connects now is refused rather than left
        // waiting in the backlog until the process ends.
        const auto quiet = MHD_quiesce_daemon (daemon);
        if (quiet != MHD_INVALID_SOCKET)
            ::close (quiet);
        listenFd = -1;

        waitUntil (limits.stopGraceMs, [this]
            { return inFlight == 0; });
        // Grace over: handlers give up at their next check and still answer (503).
        cancelling = true;
        ordinary->finish();
        longWork->finish();
        // The answers are on their way out; a client that does not take its answer,
        // or a request not read whole, is dropped with the daemon.
        waitUntil (500, [this]
            { return awaitingReplies == 0; });
        MHD_stop_daemon (daemon);
        daemon = nullptr;
        deadlines->stop();
    }

    void HttpServer::logRequest (const HttpRequest& request, int status, double ms)
    {
        if (! log)
            return;
        // Only method, path, status and time: query strings may hold signatures and
        // bodies hold passwords, hashes and tokens, so neither is ever written.
        // The social-login page carries the pending login's id in its path: mask it.
        std::string path = request.path.empty() ? "-" : request.path;
        if (path.rfind ("/plugin/", 0) == 0)
            path = "/plugin/*";
        // Both as the client sent them, which may be any bytes: escaped, so that a request
        // cannot write to the operator's terminal.
        std::ostringstream line;
        line << (request.method.empty() ? "-" : logSafe (request.method)) << " " << logSafe (path) << " "
             << status << " " << (long long) (ms * 10.0) / 10.0 << "ms";
        log (line.str());
    }

} // namespace qsv
