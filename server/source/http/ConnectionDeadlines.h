#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

        Threads: opened() through requestEnded() are called on libmicrohttpd's event
        threads (any number of them); start() and stop() on the server's own. */
    class ConnectionDeadlines
    {
    public:
        struct Connection;

        /** Told, outside any lock, of each connection cut: whether its body (else its
            head) was late, and how long the late phase had lasted. */
        using CutFunction = std::function<void (bool body, double seconds)>;

        /** A zero duration: no limit for that phase. */
        ConnectionDeadlines (std::chrono::milliseconds head, std::chrono::milliseconds body, std::string answer, CutFunction onCut);
        ~ConnectionDeadlines();

        void start();
        void stop();

        /** A connection accepted on socket `fd`: its head clock starts. */
        Connection* opened (int fd);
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

        const std::chrono::milliseconds headLimit, bodyLimit;
        const std::string answer;
        const CutFunction onCut;

        std::mutex lock; // guards every Connection and the set; nothing is taken inside it
        std::condition_variable wake;
        std::unordered_set<Connection*> connections;
        bool stopping = false;
        std::thread sweeper;
    };

} // namespace qsv
