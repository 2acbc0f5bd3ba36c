#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

namespace qsv
{

    namespace
    {
        std::string trim (const std::string& s)
        {
            const auto b = s.find_first_not_of (" \t");
            if (b == std::string::npos)
                return {};
            const auto e = s.find_last_not_of (" \t\r");
            return s.substr (b, e - b + 1);
        }

        bool sendAll (int fd, const char* data, size_t size)
        {
            while (size > 0)
            {
                const ssize_t n = ::send (fd, data, size, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                data += n;
                size -= (size_t) n;
            }
            return true;
        }

        bool isToken (const std::string& s)
        {
            if (s.empty())
                return false;
            for (unsigned char c : s)
                if (! (std::isalnum (c) || std::strchr ("!#$%&'*+-.^_`|~", c) != nullptr))
                    return false;
            return true;
        }
    } // namespace

    HttpServer::HttpServer (Handler h, Limits l, LogFunction lg)
        : handler (std::move (h)),
          limits (l),
          log (std::move (lg))
    {
    }

    HttpServer::~HttpServer()
    {
        stop();
        for (auto& w : workers)
            if (w.joinable())
                w.join();
        if (listenFd >= 0)
            ::close (listenFd);
        for (int fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }

    int HttpServer::bind (const std::string& host, int wantedPort)
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0)
            return -1;
        int yes = 1;
        ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) wantedPort);
        if (::inet_pton (AF_INET, host.c_str(), &addr.sin_addr) != 1)
            return -1;
        if (::bind (listenFd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (listenFd, 64) != 0)
        {
            ::close (listenFd);
            listenFd = -1;
            return -1;
        }
        socklen_t len = sizeof (addr);
        ::getsockname (listenFd, (sockaddr*) &addr, &len);
        port = ntohs (addr.sin_port);

        if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
            return -1;
        return port;
    }

    void HttpServer::run()
    {
        for (int i = 0; i < limits.workerThreads; ++i)
            workers.emplace_back ([this]
                { workerLoop(); });

        while (! stopping)
        {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0 || stopping)
                break;
            if ((fds[0].revents & POLLIN) == 0)
                continue;

            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int yes = 1;
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
            {
                std::lock_guard<std::mutex> g (queueLock);
                pending.push_back (fd);
                openSockets.emplace (fd, Phase::idle);
            }
            queueSignal.notify_one();
        }

        // No more connections: a client that connects now is refused rather than left
        // waiting in the backlog until the process ends.
        ::close (listenFd);
        listenFd = -1;

        stop();
        finishInFlight();
        for (auto& w : workers)
            if (w.joinable())
                w.join();
        workers.clear();
    }

    void HttpServer::stop()
    {
        if (stopping.exchange (true))
            return;
        if (wakePipe[1] >= 0)
        {
            const char c = 'x';
            [[maybe_unused]] auto n = ::write (wakePipe[1], &c, 1);
        }
        // Connections waiting for a request close now; those with a request under way
        // keep their socket so that the reply can still be sent.
        std::lock_guard<std::mutex> g (queueLock);
        for (const auto& [fd, phase] : openSockets)
            if (phase == Phase::idle)
                ::shutdown (fd, SHUT_RDWR);
        queueSignal.notify_all();
    }

    void HttpServer::finishInFlight()
    {
        std::unique_lock<std::mutex> g (queueLock);
        closedSignal.wait_for (g, std::chrono::milliseconds (limits.stopGraceMs), [this]
            { return openSockets.empty(); });
        // Grace over: handlers give up at their next check and still answer (503); a
        // request not yet read whole, or a reply the client does not take, is dropped.
        cancelling = true;
        for (const auto& [fd, phase] : openSockets)
            if (phase != Phase::handling)
                ::shutdown (fd, SHUT_RDWR);
    }

    void HttpServer::setPhase (int fd, Phase phase)
    {
        std::lock_guard<std::mutex> g (queueLock);
        openSockets[fd] = phase;
        if (phase == Phase::idle && stopping)
            ::shutdown (fd, SHUT_RDWR);
    }

    void HttpServer::workerLoop()
    {
        while (true)
        {
            int fd = -1;
            {
                std::unique_lock<std::mutex> g (queueLock);
                queueSignal.wait (g, [this]
                    { return stopping || ! pending.empty(); });
                if (pending.empty())
                    return;
                fd = pending.front();
                pending.pop_front();
            }
            serveConnection (fd);
            {
                std::lock_guard<std::mutex> g (queueLock);
                openSockets.erase (fd);
            }
            closedSignal.notify_all();
            ::close (fd);
        }
    }

    bool HttpServer::readMore (int fd, std::string& buffer)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, limits.idleTimeoutMs) <= 0 || stopping)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n <= 0)
            return false;
        if (buffer.empty())
            setPhase (fd, Phase::reading);
        buffer.append (chunk, (size_t) n);
        return true;
    }

    void HttpServer::drain (int fd)
    {
        // Closing a socket with unread input resets the connection, and the client
        // could lose the refusal it was just sent; read on briefly, then give up.
        ::shutdown (fd, SHUT_WR);
        char chunk[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (! stopping && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 200) <= 0 || ::recv (fd, chunk, sizeof (chunk), 0) <= 0)
                return;
        }
    }

    void HttpServer::serveConnection (int fd)
    {
        // The client's address, for those limits that count per client (failed logins).
        std::string address = "-";
        sockaddr_in peer {};
        socklen_t peerSize = sizeof (peer);
        char text[INET_ADDRSTRLEN] = {};
        if (::getpeername (fd, (sockaddr*) &peer, &peerSize) == 0 && ::inet_ntop (AF_INET, &peer.sin_addr, text, sizeof (text)) != nullptr)
            address = text;

        std::string buffer;
        bool keepAlive = true;
        while (keepAlive && ! stopping)
        {
            HttpRequest request;
            HttpResponse early;
            early.status = 0;
            setPhase (fd, buffer.empty() ? Phase::idle : Phase::reading);
            const auto start = std::chrono::steady_clock::now();
            if (! readRequest (fd, buffer, request, early, keepAlive))
            {
                if (early.status != 0)
                {
                    writeResponse (fd, request, early, false);
                    logRequest (request, early.status, 0.0);
                    drain (fd);
                }
                return;
            }

            request.remoteAddress = address;
            request.cancel = &cancelling;
            setPhase (fd, Phase::handling);
            HttpResponse response;
            try
            {
                response = handler (request);
            }
            catch (const std::exception&)
            {
                response = HttpResponse::message (500, "Internal error");
            }
            catch (...)
            {
                response = HttpResponse::message (500, "Internal error");
            }

            // A stopping server answers the request under way and closes the connection.
            setPhase (fd, Phase::writing);
            keepAlive = keepAlive && ! stopping;
            writeResponse (fd, request, response, keepAlive);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            logRequest (request, response.status, ms);
        }
    }

    bool HttpServer::readRequest (int fd, std::string& buffer, HttpRequest& request, HttpResponse& early, bool& keepAlive)
    {
        size_t headerEnd;
        while ((headerEnd = buffer.find ("\r\n\r\n")) == std::string::npos)
        {
            if (buffer.size() > limits.maxHeaderBytes)
            {
                early = HttpResponse::message (431, "Request header too large");
                return false;
            }
            if (! readMore (fd, buffer))
                return false;
        }
        if (headerEnd > limits.maxHeaderBytes)
        {
            early = HttpResponse::message (431, "Request header too large");
            return false;
        }

        std::istringstream head (buffer.substr (0, headerEnd + 2));
        buffer.erase (0, headerEnd + 4);

        std::string line;
        std::getline (head, line);
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream requestLine (line);
        std::string target, version;
        requestLine >> request.method >> target >> version;
        if (! isToken (request.method) || target.empty() || target[0] != '/' || version.rfind ("HTTP/1.", 0) != 0)
        {
            early = HttpResponse::message (400, "Malformed request line");
            return false;
        }
        const size_t q = target.find ('?');
        request.path = target.substr (0, q);
        if (q != std::string::npos)
            request.query = target.substr (q + 1);

        while (std::getline (head, line))
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const size_t colon = line.find (':');
            if (colon == std::string::npos || ! isToken (line.substr (0, colon)))
            {
                early = HttpResponse::message (400, "Malformed header");
                return false;
            }
            request.headers[line.substr (0, colon)] = trim (line.substr (colon + 1));
        }

        const std::string connection = request.header ("Connection");
        keepAlive = version == "HTTP/1.1" ? connection.find ("close") == std::string::npos
                                          : connection.find ("keep-alive") != std::string::npos;

        if (! request.header ("Transfer-Encoding").empty())
        {
            early = HttpResponse::message (411, "A Content-Length is required");
            return false;
        }

        size_t length = 0;
        const std::string lengthText = request.header ("Content-Length");
        if (! lengthText.empty())
        {
            if (lengthText.size() > 12 || lengthText.find_first_not_of ("0123456789") != std::string::npos)
            {
                early = HttpResponse::message (400, "Malformed Content-Length");
                return false;
            }
            length = (size_t) std::stoull (lengthText);
        }
        if (length > limits.maxBodyBytes)
        {
            early = HttpResponse::message (413, "Request body too large");
            return false;
        }

        if (length > buffer.size() && request.header ("Expect") == "100-continue")
        {
            const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            sendAll (fd, cont.data(), cont.size());
        }
        while (buffer.size() < length)
            if (! readMore (fd, buffer))
                return false;

        request.body = buffer.substr (0, length);
        buffer.erase (0, length);
        return true;
    }

    void HttpServer::writeResponse (int fd, const HttpRequest& request, const HttpResponse& response, bool keepAlive)
    {
        std::string out = "HTTP/1.1 " + std::to_string (response.status) + " " + statusText (response.status) + "\r\n";
        // Some clients read the header block as if its first line were the status line and drop
        // it (JUCE 7's curl stream on Linux among them), so the first header is one nobody needs.
        out += "Server: quillora-service\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + std::to_string (response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        for (const auto& [k, v] : response.headers)
            out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD")
            out += response.body;
        sendAll (fd, out.data(), out.size());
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
        std::ostringstream line;
        line << (request.method.empty() ? "-" : request.method) << " " << path << " "
             << status << " " << (long long) (ms * 10.0) / 10.0 << "ms";
        log (line.str());
    }

} // namespace qsv
