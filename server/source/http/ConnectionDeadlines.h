#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace qsv
{

    /** Time limits on a client's sending of each request, which libmicrohttpd lacks: its
        only limit is an idle timeout, which a client that trickles a byte every few
        seconds resets for ever.

        A request's head must be complete within `head`, counted from the connection's
        opening for its first request and from the request's first byte for the later
        ones on a keep-alive connection: a connection waiting between requests is the
        idle timeout's business alone. Its body must then be complete within `body`.
        While the service itself works on the request or sends the reply no clock runs.

        The first byte of a later request is seen from the kernel's count of bytes
        received on the socket (TCP_INFO), which a sweep compares with its count when the
        previous request ended; where the kernel does not count them, from the request's
        first line as libmicrohttpd reports it.

        A sweeping thread cuts an overdue connection with shutdown(): never close(), so that
        the descriptor, which libmicrohttpd still owns, is not reused under it. It then
        reads the end of the stream and closes the connection as if the client had left.
        Before that, `answer` (when not empty) is written to the socket: a complete reply
        (408) for plain HTTP, where nothing else can be writing in these phases. Over TLS
        nothing can be written beside the session, so the connection is only closed.

        It also holds the connection limits, overall and per client address, which
        libmicrohttpd would enforce by refusing the newcomer: every plug-in on a machine
        reaches the service from one address, so a crowd of idle connections (clients that
        reconnect whenever they are closed) would leave an honest client's connection refused
        nearly every time. Here a connection beyond a limit closes the longest-idle
        connection instead (of its own address when that is at its limit): one between
        requests, or one that has not sent a whole head; a connection whose request is being
        answered or whose body arrives is never closed. Idle is counted from the last byte
        either way (the kernel's TCP_INFO), so an honest client, which sends its request as
        it connects, is the newest of all. Only when nothing can be closed is the newcomer
        itself closed. The limits still bound the descriptors and memory the connections
        take: a closed connection is gone by libmicrohttpd's next turn.

        Threads: opened() through requestEnded() are called on libmicrohttpd's event
        threads (any number of them); start() and stop() on the server's own. */
    class ConnectionDeadlines
    {
    public:
        struct Connection;

        /** Told, outside any lock, of each connection cut: whether its body (else its
            head) was late, and how long the late phase had lasted. */
        using CutFunction = std::function<void (bool body, double seconds)>;

        struct Limits
        {
            int connections = 1000;
            int perAddress = 200; // 0: none
        };

        /** A zero duration: no limit for that phase. */
        ConnectionDeadlines (std::chrono::milliseconds head, std::chrono::milliseconds body, std::string answer, CutFunction onCut,
            Limits limits);
        ~ConnectionDeadlines();

        void start();
        void stop();

        /** A connection accepted on socket `fd` from `address`: its head clock starts. At a
            limit, the longest-idle connection is closed for it, or it is closed itself. */
        Connection* opened (int fd, const std::string& address);
        void closed (Connection* connection);

        /** The first line of a request was read. */
        void requestStarted (Connection* connection);
        /** The head was read whole: the body clock starts. False when the connection was
            cut already, and is to be dropped. */
        bool headReceived (Connection* connection);
        /** Nothing more is awaited from the client for this request: its body has arrived,
            or it is answered without it. False when the connection was cut already. */
        bool requestReceived (Connection* connection);
        /** The reply was sent (or the request abandoned): the connection waits, unclocked. */
        void requestEnded (Connection* connection);

        /** How often deadlines are checked: a connection is cut up to this late. */
        static constexpr std::chrono::milliseconds sweepInterval { 250 };

    private:
        void sweepUntilStopped();
        void admit (Connection* newcomer);
        Connection* longestIdle (const Connection* newcomer, const std::string* address);
        void cut (Connection* c);

        const std::chrono::milliseconds headLimit, bodyLimit;
        const std::string answer;
        const CutFunction onCut;
        const Limits limits;

        std::mutex lock; // guards every Connection, the set and the counts; nothing is taken inside it
        std::condition_variable wake;
        std::unordered_set<Connection*> connections;
        // Connections not cut yet, overall and per address
        int open = 0;
        std::unordered_map<std::string, int> openPerAddress;
        bool stopping = false;
        std::thread sweeper;
    };

} // namespace qsv
