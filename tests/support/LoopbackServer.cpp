/*
 * Plays a scripted HTTP peer for tests. A listening thread accepts connections and gives each its
 * own thread, which reads one request, records it, picks a reply from the script and writes it
 * out. The test thread may change the script and read the recordings meanwhile, so both sit behind
 * one mutex. Destruction raises an atomic flag and joins the listening thread, which first joins
 * the connection threads, so the shared state outlives its users.
 */
#include "LoopbackServer.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

namespace qls::test
{
    namespace
    {
        // Without the cast to unsigned char, a byte above 127 could reach std::tolower as a
        // negative value, which is undefined.
        std::string lower (std::string s)
        {
            for (auto& c : s)
                c = (char) std::tolower ((unsigned char) c);
            return s;
        }

        // The back is also cut at a line end, because std::getline splits at \n and leaves the \r.
        // For " 42\r", b is 1 and e is 2, so substr (1, 2) gives "42".
        std::string trim (const std::string& s)
        {
            const auto b = s.find_first_not_of (" \t");
            const auto e = s.find_last_not_of (" \t\r\n");
            return b == std::string::npos ? std::string() : s.substr (b, e - b + 1);
        }

        const char* reasonPhrase (int status)
        {
            switch (status)
            {
                case 200:
                    return "OK";
                case 300:
                    return "Multiple Choices";
                case 400:
                    return "Bad Request";
                case 401:
                    return "Unauthorized";
                case 404:
                    return "Not Found";
                case 500:
                    return "Internal Server Error";
                default:
                    return "Status";
            }
        }

        /** Reads until `wanted` bytes are buffered or the peer stops sending. */
        bool fill (juce::StreamingSocket& socket, std::string& buffer, size_t wanted)
        {
            char chunk[8192];

            while (buffer.size() < wanted)
            {
                if (socket.waitUntilReady (true, 5000) != 1)
                    return false;

                // Passing false takes whatever has arrived instead of blocking for a full chunk,
                // so the buffer can grow past `wanted`; callers cut out the part they need.
                const auto n = socket.read (chunk, (int) sizeof (chunk), false);

                if (n <= 0)
                    return false;

                buffer.append (chunk, (size_t) n);
            }

            return true;
        }
    }

    namespace
    {
        /** One send may take only part of a large reply (as much as the socket's buffer holds). */
        void writeAll (juce::StreamingSocket& socket, const std::string& data)
        {
            size_t sent = 0;

            // Progress resets the count, so only stalls in a row add up. A peer that takes nothing
            // is given up after 100 waits of up to 100 ms, about ten seconds.
            for (int stalls = 0; sent < data.size() && stalls < 100;)
            {
                const auto n = socket.write (data.data() + sent, (int) (data.size() - sent));

                if (n > 0)
                {
                    sent += (size_t) n;
                    stalls = 0;
                }
                else if (socket.waitUntilReady (false, 100) < 0)
                {
                    return;
                }
                else
                {
                    ++stalls;
                }
            }
        }
    }

    // Names are stored lowered, so lowering the key is enough. A missing header and one stored
    // with an empty value look the same here; hasHeader tells them apart.
    std::string RecordedRequest::header (const std::string& name) const
    {
        const auto key = lower (name);

        for (const auto& [k, v] : headers)
            if (k == key)
                return v;

        return {};
    }

    bool RecordedRequest::hasHeader (const std::string& name) const
    {
        const auto key = lower (name);

        for (const auto& h : headers)
            if (h.first == key)
                return true;

        return false;
    }

    ScriptedReply ScriptedReply::json (const std::string& body, int status)
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        return r;
    }

    ScriptedReply ScriptedReply::text (const std::string& body, int status, const std::string& contentType)
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    }

    //==============================================================================
    struct LoopbackServer::Impl
    {
        juce::StreamingSocket listener;
        std::thread thread;
        std::atomic<bool> stopping { false };

        // Each connection is served on its own thread, so that a stalled reply does not hold up
        // the requests of other threads. Only the listening thread touches this list.
        std::vector<std::thread> connections;

        mutable std::mutex lock; // guards script and recorded
        std::map<std::string, std::vector<ScriptedReply>> script;
        std::vector<RecordedRequest> recorded;
        std::unique_ptr<ScriptedReply> fallback; // the reply to unscripted requests, when set

        void run()
        {
            while (! stopping)
            {
                if (listener.waitUntilReady (true, 20) != 1)
                    continue;

                // The caller owns the socket it gets here. The shared_ptr captured by the lambda
                // keeps it open while serve runs and closes the connection afterwards.
                if (std::shared_ptr<juce::StreamingSocket> connection { listener.waitForNextConnection() })
                    connections.emplace_back ([this, connection]
                        { serve (*connection); });
            }

            // Joining before run returns keeps `this` valid for the serve calls still in progress.
            for (auto& t : connections)
                t.join();
        }

        /** Waits for a scripted delay; cut short when the server is destroyed. */
        void pause (int ms)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

            while (! stopping && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        void serve (juce::StreamingSocket& socket)
        {
            std::string buffer;
            size_t headerEnd = std::string::npos;

            // Asking for one byte more than it has makes fill return as soon as something new
            // arrives. The search covers the whole buffer again, so a blank line split between two
            // reads is still found.
            while ((headerEnd = buffer.find ("\r\n\r\n")) == std::string::npos)
                if (! fill (socket, buffer, buffer.size() + 1))
                    return;

            RecordedRequest r;
            std::istringstream head (buffer.substr (0, headerEnd));
            std::string line;
            std::getline (head, line);
            std::istringstream requestLine (line);
            std::string target;
            requestLine >> r.method >> target;
            r.path = target.substr (0, target.find ('?'));

            while (std::getline (head, line))
            {
                const auto colon = line.find (':');

                if (colon != std::string::npos)
                    r.headers.emplace_back (lower (trim (line.substr (0, colon))), trim (line.substr (colon + 1)));
            }

            // This comes before the wait for the body, because a client that sends this header may
            // hold the body back until it gets the interim answer.
            if (lower (r.header ("Expect")) == "100-continue")
            {
                const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
                socket.write (goOn.data(), (int) goOn.size());
            }

            const auto length = (size_t) std::strtoull (r.header ("Content-Length").c_str(), nullptr, 10);
            // The target is a total, since part of the body may have come in with the headers:
            // with headerEnd 60 and length 10 it is 74, the 4 being the blank line's bytes. If the
            // peer stops early, the shorter body is recorded as it stands.
            fill (socket, buffer, headerEnd + 4 + length);
            r.body = buffer.substr (headerEnd + 4, length);

            const auto reply = nextReply (r);

            if (reply.delayMs > 0)
                pause (reply.delayMs);

            if (reply.hangUp)
                return;

            // A "Server" line first, as common servers send it.
            std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n";
            response += "Server: qls-loopback\r\n";
            response += "Content-Type: " + reply.contentType + "\r\n";
            response += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
            response += "Connection: close\r\n";

            for (const auto& [k, v] : reply.headers)
                response += k + ": " + v + "\r\n";

            // With a 10-byte body and cutAfterBytes 4, the client is told 10 and gets 4. A limit
            // beyond the body's end sends all of it.
            response += "\r\n" + (reply.cutAfterBytes >= 0 ? reply.body.substr (0, (size_t) reply.cutAfterBytes) : reply.body);
            writeAll (socket, response);
        }

        // A script for the method and path wins over the fallback, and the fallback over the 404
        // built here. Recording comes before any delay, so a test can see a request whose reply is
        // still held back.
        ScriptedReply nextReply (const RecordedRequest& r)
        {
            ScriptedReply reply;
            reply.status = 404;
            reply.body = "no script for " + r.method + " " + r.path;
            reply.contentType = "text/plain";

            const std::lock_guard<std::mutex> l (lock);
            recorded.push_back (r);
            auto it = script.find (r.method + " " + r.path);

            if (fallback != nullptr)
                reply = *fallback;

            if (it != script.end() && ! it->second.empty())
            {
                reply = it->second.front();

                // The last reply is never removed: with A and B queued, the first request gets A,
                // the second and later ones B.
                if (it->second.size() > 1)
                    it->second.erase (it->second.begin());
            }

            return reply;
        }
    };

    LoopbackServer::LoopbackServer()
        : impl (std::make_unique<Impl>())
    {
        // A client that hangs up in the middle of a reply must not end the test process.
        std::signal (SIGPIPE, SIG_IGN);

        // Listening begins before the constructor returns, so a client may connect at once.
        if (! impl->listener.createListener (0, "127.0.0.1"))
            throw std::runtime_error ("the loopback server could not listen");

        impl->thread = std::thread ([p = impl.get()]
            { p->run(); });
    }

    LoopbackServer::~LoopbackServer()
    {
        // The flag must be set before the join, or run would never leave its loop. The listener is
        // closed last because the thread polls it until then.
        impl->stopping = true;
        impl->thread.join();
        impl->listener.close();
    }

    int LoopbackServer::port() const noexcept
    {
        return impl->listener.getBoundPort();
    }

    juce::String LoopbackServer::baseUrl() const
    {
        return "http://127.0.0.1:" + juce::String (port()) + "/";
    }

    // The path must come without a query, because serve cuts the query off before the look-up.
    void LoopbackServer::on (const std::string& method, const std::string& path, ScriptedReply reply)
    {
        const std::lock_guard<std::mutex> l (impl->lock);
        impl->script[method + " " + path].push_back (std::move (reply));
    }

    void LoopbackServer::onlyFromNow (const std::string& method, const std::string& path, ScriptedReply reply)
    {
        const std::lock_guard<std::mutex> l (impl->lock);
        // A request that has already picked its reply keeps it.
        impl->script[method + " " + path] = { std::move (reply) };
    }

    void LoopbackServer::onAnyOther (ScriptedReply reply)
    {
        const std::lock_guard<std::mutex> l (impl->lock);
        impl->fallback = std::make_unique<ScriptedReply> (std::move (reply));
    }

    std::vector<RecordedRequest> LoopbackServer::requests() const
    {
        const std::lock_guard<std::mutex> l (impl->lock);
        return impl->recorded;
    }

    std::vector<RecordedRequest> LoopbackServer::requestsTo (const std::string& path) const
    {
        std::vector<RecordedRequest> result;

        // Filters the copy that requests() makes under the lock. Holding the lock here as well
        // would deadlock, as std::mutex is not recursive.
        for (auto& r : requests())
            if (r.path == path)
                result.push_back (r);

        return result;
    }
}
