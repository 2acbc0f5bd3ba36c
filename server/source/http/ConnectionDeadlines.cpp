#include "ConnectionDeadlines.h"

// The kernel's own tcp_info: glibc's copy in <netinet/tcp.h> stops before the byte counts.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qsv
{

    using Clock = std::chrono::steady_clock;

    struct ConnectionDeadlines::Connection
    {
        enum class Phase
        {
            head,  // the client sends a request head; its clock runs
            body,  // the client sends the body; its clock runs
            quiet, // the service works on the request or sends the reply
            idle   // between requests: only the idle timeout applies
        };

        Connection (int socket, std::string from)
            : fd (socket),
              address (std::move (from))
        {
        }

        const int fd;
        const std::string address;
        Phase phase = Phase::head;
        Clock::time_point since = Clock::now(); // when the running clock started
        bool counted = false;                   // bytesWhenIdle holds the kernel's count
        uint64_t bytesWhenIdle = 0;
        bool cut = false;
    };

    namespace
    {
        /** Bytes received on the socket so far; false where the kernel does not count them. */
        bool bytesReceived (int fd, uint64_t& bytes)
        {
            tcp_info info {};
            socklen_t size = sizeof (info);
            if (::getsockopt (fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
                || size < offsetof (tcp_info, tcpi_bytes_received) + sizeof (info.tcpi_bytes_received))
                return false;
            bytes = info.tcpi_bytes_received;
            return true;
        }

        /** Milliseconds since the socket last received or sent data, or -1 where the kernel
            does not say. */
        int64_t idleMs (int fd)
        {
            tcp_info info {};
            socklen_t size = sizeof (info);
            if (::getsockopt (fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
                || size < offsetof (tcp_info, tcpi_last_data_recv) + sizeof (info.tcpi_last_data_recv))
                return -1;
            return std::min<int64_t> (info.tcpi_last_data_recv, info.tcpi_last_data_sent);
        }
    } // namespace

    ConnectionDeadlines::ConnectionDeadlines (std::chrono::milliseconds head, std::chrono::milliseconds body, std::string reply, CutFunction cutFunction,
        Limits l)
        : headLimit (head),
          bodyLimit (body),
          answer (std::move (reply)),
          onCut (std::move (cutFunction)),
          limits (l)
    {
    }

    ConnectionDeadlines::~ConnectionDeadlines()
    {
        stop();
        for (auto* c : connections)
            delete c;
    }

    void ConnectionDeadlines::start()
    {
        std::lock_guard<std::mutex> g (lock);
        if (sweeper.joinable() || stopping || (headLimit.count() <= 0 && bodyLimit.count() <= 0))
            return;
        sweeper = std::thread ([this]
            { sweepUntilStopped(); });
    }

    void ConnectionDeadlines::stop()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            stopping = true;
        }
        wake.notify_all();
        if (sweeper.joinable())
            sweeper.join();
    }

    ConnectionDeadlines::Connection* ConnectionDeadlines::opened (int fd, const std::string& address)
    {
        auto* c = new Connection (fd, address);
        std::lock_guard<std::mutex> g (lock);
        connections.insert (c);
        ++open;
        ++openPerAddress[c->address];
        admit (c);
        return c;
    }

    void ConnectionDeadlines::closed (Connection* c)
    {
        if (c == nullptr)
            return;
        {
            std::lock_guard<std::mutex> g (lock);
            connections.erase (c);
            if (! c->cut)
            {
                --open;
                if (--openPerAddress[c->address] <= 0)
                    openPerAddress.erase (c->address);
            }
        }
        delete c;
    }

    void ConnectionDeadlines::cut (Connection* c)
    {
        // Out of the counts at once: the socket is closed by libmicrohttpd's next turn.
        c->cut = true;
        --open;
        if (--openPerAddress[c->address] <= 0)
            openPerAddress.erase (c->address);
        ::shutdown (c->fd, SHUT_RDWR);
    }

    void ConnectionDeadlines::admit (Connection* newcomer)
    {
        const bool addressFull = limits.perAddress > 0 && openPerAddress[newcomer->address] > limits.perAddress;
        const bool serverFull = open > std::max (1, limits.connections);
        if (! addressFull && ! serverFull)
            return;
        // An address at its limit makes room among its own connections, never another's.
        if (auto* idle = longestIdle (newcomer, addressFull ? &newcomer->address : nullptr))
        {
            cut (idle);
            return;
        }
        cut (newcomer);
    }

    ConnectionDeadlines::Connection* ConnectionDeadlines::longestIdle (const Connection* newcomer, const std::string* address)
    {
        Connection* best = nullptr;
        int64_t bestIdle = -1;
        Clock::time_point bestSince {};
        for (auto* c : connections)
        {
            if (c == newcomer || c->cut || (c->phase != Connection::Phase::idle && c->phase != Connection::Phase::head))
                continue;
            if (address != nullptr && c->address != *address)
                continue;
            int64_t idle = idleMs (c->fd);
            if (idle < 0)
                idle = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - c->since).count();
            // The kernel counts in its ticks: of two equally idle, the one waiting longer.
            if (best == nullptr || idle > bestIdle || (idle == bestIdle && c->since < bestSince))
            {
                best = c;
                bestIdle = idle;
                bestSince = c->since;
            }
        }
        return best;
    }

    void ConnectionDeadlines::requestStarted (Connection* c)
    {
        if (c == nullptr)
            return;
        std::lock_guard<std::mutex> g (lock);
        // A request that arrived before a sweep saw its bytes, or where none are counted.
        if (c->phase == Connection::Phase::idle)
        {
            c->phase = Connection::Phase::head;
            c->since = Clock::now();
        }
    }

    bool ConnectionDeadlines::headReceived (Connection* c)
    {
        if (c == nullptr)
            return true;
        std::lock_guard<std::mutex> g (lock);
        if (c->cut)
            return false;
        c->phase = Connection::Phase::body;
        c->since = Clock::now();
        return true;
    }

    bool ConnectionDeadlines::requestReceived (Connection* c)
    {
        if (c == nullptr)
            return true;
        std::lock_guard<std::mutex> g (lock);
        if (c->cut)
            return false;
        c->phase = Connection::Phase::quiet;
        return true;
    }

    void ConnectionDeadlines::requestEnded (Connection* c)
    {
        if (c == nullptr)
            return;
        // Counted now: bytes beyond this count are the next request's.
        uint64_t bytes = 0;
        const bool counted = bytesReceived (c->fd, bytes);
        std::lock_guard<std::mutex> g (lock);
        c->phase = Connection::Phase::idle;
        c->since = Clock::now();
        c->counted = counted;
        c->bytesWhenIdle = bytes;
    }

    void ConnectionDeadlines::sweepUntilStopped()
    {
        struct Cut
        {
            bool body;
            double seconds;
        };
        std::vector<Cut> cuts;
        std::unique_lock<std::mutex> g (lock);
        while (! wake.wait_for (g, sweepInterval, [this]
            { return stopping; }))
        {
            const auto now = Clock::now();
            for (auto* c : connections)
            {
                if (c->cut)
                    continue;
                if (c->phase == Connection::Phase::idle)
                {
                    uint64_t bytes = 0;
                    if (headLimit.count() > 0 && c->counted && bytesReceived (c->fd, bytes) && bytes != c->bytesWhenIdle)
                    {
                        c->phase = Connection::Phase::head;
                        c->since = now;
                    }
                    continue;
                }
                const auto limit = c->phase == Connection::Phase::head ? headLimit
                    : c->phase == Connection::Phase::body              ? bodyLimit
                                                                       : std::chrono::milliseconds (0);
                if (limit.count() <= 0 || now - c->since < limit)
                    continue;
                // libmicrohttpd writes nothing while it waits for the client, so the
                // reply cannot mix with its output; the socket's buffer is empty and takes
                // it whole. The connection cannot close meanwhile: closed() waits for the lock.
                if (! answer.empty())
                    ::send (c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                cut (c);
                cuts.push_back ({ c->phase == Connection::Phase::body, std::chrono::duration<double> (now - c->since).count() });
            }
            if (! cuts.empty() && onCut)
            {
                g.unlock();
                for (const auto& cut : cuts)
                    onCut (cut.body, cut.seconds);
                g.lock();
            }
            cuts.clear();
        }
    }

} // namespace qsv
