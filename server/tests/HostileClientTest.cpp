// The service under clients that do not play fair: connections that trickle a request
// or sit idle, crowds of keep-alive clients, captures no plug-in records, and many
// large uploads at once. Ordinary clients must still be answered promptly, the memory
// the service takes must come back, and a client too slow to send its request is cut
// off at its deadline, however steadily it trickles.

#include "app/DemoAccounts.h"
#include "audio/OggVorbisCodec.h"
#include "http/HttpServer.h"
#include "library/LibraryPlan.h"
#include "security/Crypto.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace
{
    /** Sends a whole request and returns the reply's status (0 when there is none). */
    int exchange (int port, const std::string& request)
    {
        const int fd = connectToLoopback (port);
        if (fd < 0)
            return 0;
        size_t sent = 0;
        while (sent < request.size())
        {
            const ssize_t n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0)
            reply.append (buffer, (size_t) n);
        ::close (fd);
        return reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : 0;
    }

    double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

    /** How a connection that trickles its request ended: when the service closed it
        (-1: still open when the client gave up), and what it was told before that. */
    struct Trickled
    {
        double seconds = -1.0;
        std::string reply;
    };

    /** Sends `trickle` one byte every 200 ms on `fd`, counting from now, until the service
        closes the connection or `giveUpSeconds` pass; closes `fd`. */
    Trickled trickleUntilClosed (int fd, const std::string& trickle, double giveUpSeconds = 10.0)
    {
        Trickled t;
        const auto start = Clock::now();
        size_t next = 0;
        while (secondsSince (start) < giveUpSeconds)
        {
            if (next < trickle.size())
                ::send (fd, &trickle[next++], 1, MSG_NOSIGNAL);
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 200) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
            {
                t.seconds = secondsSince (start);
                break;
            }
            t.reply.append (buffer, (size_t) n);
        }
        ::close (fd);
        return t;
    }

    /** The status of one reply read from a keep-alive connection (0: none within 10 s). */
    int readReply (int fd)
    {
        const timeval wait { 10, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
        std::string reply;
        char buffer[4096];
        size_t headEnd = std::string::npos, length = 0;
        while (headEnd == std::string::npos || reply.size() < headEnd + 4 + length)
        {
            const ssize_t n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return 0;
            reply.append (buffer, (size_t) n);
            if (headEnd == std::string::npos && (headEnd = reply.find ("\r\n\r\n")) != std::string::npos)
            {
                const size_t field = reply.find ("Content-Length: ");
                length = field < headEnd ? (size_t) std::atol (reply.c_str() + field + 16) : 0;
            }
        }
        return reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : 0;
    }

    /** True for the service's 408: a JSON refusal whose message says why. */
    bool isTimeoutReply (const std::string& reply)
    {
        const size_t body = reply.find ("\r\n\r\n");
        if (reply.rfind ("HTTP/1.1 408 ", 0) != 0 || body == std::string::npos)
            return false;
        const auto message = json::parse (reply.substr (body + 4), nullptr, false);
        return message.is_object() && ! message.value ("message", "").empty();
    }

    /** Clients that each send requests one after the other on their own keep-alive
        connection; what they saw, for the test to judge. */
    struct Crowd
    {
        std::atomic<int> answered { 0 };
        std::atomic<int> failed { 0 };
        std::mutex lock;
        double slowest = 0.0;

        void run (int port, const std::string& token, int clients, int requestsEach, std::chrono::milliseconds pause)
        {
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c)
                threads.emplace_back ([&, c]
                    {
                    httplib::Client client ("127.0.0.1", port);
                    client.set_keep_alive (true);
                    client.set_connection_timeout (5);
                    client.set_read_timeout (10);
                    for (int i = 0; i < requestsEach; ++i)
                    {
                        const auto start = Clock::now();
                        const auto r = (i + c) % 2 == 0 ? client.Get ("/api/version") : client.Get ("/api/v5/getUser", tokenHeader (token));
                        const double seconds = secondsSince (start);
                        (r && r->status == 200 ? answered : failed)++;
                        {
                            std::lock_guard<std::mutex> g (lock);
                            slowest = std::max (slowest, seconds);
                        }
                        std::this_thread::sleep_for (pause);
                    } });
            for (auto& t : threads)
                t.join();
        }
    };

    /** The program in its own process, for what only a process shows (its memory). */
    class ServiceProcess
    {
    public:
        explicit ServiceProcess (std::vector<std::string> extraArgs = {})
        {
            char pattern[] = "/tmp/qsv-hostile-XXXXXX";
            folder = ::mkdtemp (pattern);
            std::vector<std::string> args { "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data",
                "--small-library", "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" };
            args.insert (args.end(), extraArgs.begin(), extraArgs.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            pid = ::fork();
            if (pid == 0)
            {
                ::execv (QSV_PROGRAM, argv.data());
                ::_exit (127);
            }
            for (int i = 0; i < 600 && port <= 0; ++i)
            {
                std::ifstream in (folder + "/port");
                if (! (in >> port))
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
        }

        ~ServiceProcess()
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
            std::filesystem::remove_all (folder);
        }

        /** Resident memory in MB, from /proc. */
        double residentMb() const
        {
            std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
            std::string line;
            while (std::getline (in, line))
                if (line.rfind ("VmRSS:", 0) == 0)
                    return std::stod (line.substr (6)) / 1024.0;
            return -1.0;
        }

        std::string guestToken() const
        {
            httplib::Client c ("127.0.0.1", port);
            const auto nonce = json::parse (c.Post ("/api/v5/auth/getNonce", "user=guest%40quillora.local", "application/x-www-form-urlencoded")->body);
            const auto login = c.Post ("/api/v5/auth/login",
                formEncode ({ { "user", DemoAccounts::guestEmail }, { "hash", Crypto::hmacSha256Hex (DemoAccounts::guestPassword, nonce.at ("nonce")) },
                    { "nonce", nonce.at ("_id") } }),
                "application/x-www-form-urlencoded");
            return json::parse (login->body).at ("token");
        }

        pid_t pid = -1;
        int port = -1;
        std::string folder;
    };
} // namespace

TEST (HostileClients, SlowAndIdleConnectionsDoNotHoldUpOthers)
{
    // Deadlines beyond the test's length: here the connections must be held, not cut.
    auto config = RunningService::testConfig();
    config.headerTimeoutSeconds = 120;
    RunningService service (config);
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    const int port = service.port();

    // 50 connections that never send a byte, and 50 that send a request head one
    // byte at a time and never finish it.
    std::vector<int> idle, slow;
    for (int i = 0; i < 50; ++i)
    {
        idle.push_back (connectToLoopback (port));
        slow.push_back (connectToLoopback (port));
        const std::string start = "POST /api/v5/favourites HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        ASSERT_EQ (::send (slow.back(), start.data(), start.size(), MSG_NOSIGNAL), (ssize_t) start.size());
    }
    ASSERT_EQ (std::count (idle.begin(), idle.end(), -1) + std::count (slow.begin(), slow.end(), -1), 0);
    std::atomic<bool> done { false };
    std::thread trickle ([&]
        {
        while (! done)
        {
            for (int fd : slow)
                ::send (fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        } });

    // Meanwhile 20 ordinary clients, ten requests each.
    Crowd crowd;
    crowd.run (port, token, 20, 10, std::chrono::milliseconds (20));
    done = true;
    trickle.join();

    EXPECT_EQ (crowd.answered, 200);
    EXPECT_EQ (crowd.failed, 0);
    EXPECT_LT (crowd.slowest, 1.0) << "slowest answer " << crowd.slowest << " s";
    std::printf ("20 clients beside 100 hostile connections: slowest answer %.1f ms\n", crowd.slowest * 1000.0);

    // The hostile connections were held all along, not closed to make room.
    int stillOpen = 0;
    for (int fd : idle)
    {
        char c;
        stillOpen += ::recv (fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN ? 1 : 0;
        ::close (fd);
    }
    for (int fd : slow)
        ::close (fd);
    EXPECT_EQ (stillOpen, 50);
}

TEST (HostileClients, AnIdleCrowdThatReconnectsLocksNobodyOut)
{
    // Every plug-in on a machine comes from 127.0.0.1: 250 connections from there that
    // never send a byte and reconnect whenever they are closed, against the default limit
    // of 200 per address. Another client from the same address must still be answered.
    auto config = RunningService::testConfig();
    config.headerTimeoutSeconds = 120;
    RunningService service (config);
    const int port = service.port();
    ASSERT_EQ (config.maxConnectionsPerAddress, 200);

    constexpr int crowdSize = 250;
    std::vector<pollfd> crowd;
    for (int i = 0; i < crowdSize; ++i)
        crowd.push_back ({ connectToLoopback (port), POLLIN, 0 });
    std::atomic<bool> done { false };
    std::atomic<int> reconnects { 0 };
    std::thread reconnecting ([&]
        {
        while (! done)
        {
            if (::poll (crowd.data(), crowd.size(), 50) <= 0)
                continue;
            for (auto& p : crowd)
                if (p.revents != 0)
                {
                    ::close (p.fd);
                    p.fd = connectToLoopback (port);
                    p.revents = 0;
                    ++reconnects;
                }
        } });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    // A new connection for each request, as a client that was closed makes.
    int answered = 0;
    std::vector<double> seconds;
    for (int i = 0; i < 30; ++i)
    {
        httplib::Client client ("127.0.0.1", port);
        client.set_connection_timeout (5);
        client.set_read_timeout (5);
        const auto start = Clock::now();
        const auto r = client.Get ("/api/version");
        seconds.push_back (secondsSince (start));
        answered += r && r->status == 200 ? 1 : 0;
    }
    done = true;
    reconnecting.join();
    for (const auto& p : crowd)
        ::close (p.fd);

    std::sort (seconds.begin(), seconds.end());
    std::printf ("%d idle reconnecting connections: %d of 30 answered, median %.1f ms, slowest %.1f ms; %d crowd connections closed\n",
        crowdSize, answered, seconds[15] * 1000.0, seconds.back() * 1000.0, reconnects.load());
    EXPECT_EQ (answered, 30);
    EXPECT_LT (seconds.back(), 1.0) << "slowest answer " << seconds.back() << " s";
    EXPECT_GE (reconnects.load(), crowdSize - config.maxConnectionsPerAddress) << "the crowd was held to the limit";
}

TEST (HostileClients, ThirtyTwoKeepAliveClientsAreAllServed)
{
    RunningService service;
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    Crowd crowd;
    // More clients than there are workers, each holding its connection between requests.
    crowd.run (service.port(), token, 32, 10, std::chrono::milliseconds (100));
    EXPECT_EQ (crowd.answered, 320);
    EXPECT_EQ (crowd.failed, 0);
    EXPECT_LT (crowd.slowest, 1.0) << "slowest answer " << crowd.slowest << " s";
}

TEST (HostileClients, CapturesNoPlugInRecordsAreRefusedFromTheirHeader)
{
    RunningService service;
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    struct Case
    {
        int channels;
        double rate;
    };
    // A few seconds of silence: small files whose header promises much.
    for (const Case& c : { Case { 8, 192000.0 }, Case { 3, 44100.0 } })
    {
        MonoAudio silence;
        silence.sampleRate = c.rate;
        silence.samples.assign ((size_t) (c.rate * 4.0), 0.0f);
        const std::string ogg = OggVorbisCodec::encode (silence, 0.0f, c.channels);
        ASSERT_FALSE (ogg.empty());
        auto client = service.client();
        const auto r = requestMatches (client, token, ogg, 120, 2);
        ASSERT_TRUE (r);
        EXPECT_EQ (r->status, 422) << c.channels << " channels";
        const auto reply = json::parse (r->body, nullptr, false);
        ASSERT_TRUE (reply.is_object()) << r->body;
        EXPECT_NE (reply.value ("message", "").find ("channels"), std::string::npos) << r->body;
    }
}

TEST (HostileClients, MemoryComesBackAfterManyLargeUploads)
{
    ServiceProcess service;
    ASSERT_GT (service.port, 0);
    const std::string token = service.guestToken();
    const double before = service.residentMb();

    // 16 uploads of 24 MB at once: a real capture and a large file part beside it.
    // The capture is short, so that the test waits for uploads rather than for analysis.
    const auto recipes = LibraryPlan::make (30);
    MonoAudio noise;
    noise.sampleRate = 48000.0;
    uint32_t state = 12345;
    for (int i = 0; i < 2 * 48000; ++i)
        noise.samples.push_back ((float) ((state = state * 1664525u + 1013904223u) >> 8) / (float) (1u << 24) - 0.5f);
    const std::string capture = OggVorbisCodec::encode (noise, 0.3f, 2);
    const std::string padding (24 * 1024 * 1024 - 64 * 1024, 'p');
    std::atomic<double> peak { 0.0 };
    std::atomic<bool> uploading { true };
    std::thread watch ([&]
        {
        while (uploading)
        {
            peak = std::max (peak.load(), service.residentMb());
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        } });
    std::vector<std::future<int>> replies;
    const auto sending = Clock::now();
    for (int i = 0; i < 16; ++i)
        replies.push_back (std::async (std::launch::async, [&]
            {
            // Written straight to a socket: the test's HTTP client sends large bodies slowly.
            Multipart m;
            m.fields = { { "feature-name", "rhythm" }, { "limit", "20" }, { "BPM", std::to_string (recipes[3].bpm) }, { "version", "v2.0.5" } };
            m.files = { { "File", "Quil.ogg", "audio/ogg", capture }, { "Extra", "extra.bin", "application/octet-stream", padding } };
            const std::string body = m.body();
            const std::string request = "POST /api/v5/getRecommendations HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\ntoken: " + token
                + "\r\nContent-Type: " + m.contentType() + "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
            return exchange (service.port, request); }));
    for (auto& r : replies)
        EXPECT_EQ (r.get(), 200);
    std::printf ("uploads took %.1f s\n", secondsSince (sending));
    uploading = false;
    watch.join();

    const auto idle = Clock::now();
    double after = service.residentMb();
    while (after >= 100.0 && secondsSince (idle) < 10.0)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        after = service.residentMb();
    }
    std::printf ("service resident memory: %.0f MB before, %.0f MB at the peak seen, %.0f MB %.1f s after the uploads\n", before, peak.load(), after,
        secondsSince (idle));
    EXPECT_LT (after, 100.0);
}

TEST (HostileClients, TricklersAreCutAtTheirDeadlineWhileOthersAreServed)
{
    auto config = RunningService::testConfig();
    config.headerTimeoutSeconds = 1;
    config.bodyTimeoutSeconds = 1;
    config.idleTimeoutSeconds = 30; // a byte every 200 ms would keep the idle timeout away for ever
    RunningService service (config);
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    const int port = service.port();

    struct Case
    {
        const char* what;
        std::string sentAtOnce, trickled;
    };
    const std::vector<Case> cases {
        { "silent connection", "", "" },
        { "head trickled", "", "POST /api/v5/favourites HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string (200, 'a') },
        { "body trickled", "POST /api/v5/favourites HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", std::string (1000, 'b') },
    };
    constexpr int perCase = 5;
    std::vector<std::future<Trickled>> trickling;
    for (const auto& c : cases)
        for (int i = 0; i < perCase; ++i)
        {
            const int fd = connectToLoopback (port);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (::send (fd, c.sentAtOnce.data(), c.sentAtOnce.size(), MSG_NOSIGNAL), (ssize_t) c.sentAtOnce.size());
            trickling.push_back (std::async (std::launch::async, [fd, &c]
                { return trickleUntilClosed (fd, c.trickled); }));
        }

    // Meanwhile ordinary clients, over the whole time the tricklers are cut.
    Crowd crowd;
    crowd.run (port, token, 10, 20, std::chrono::milliseconds (100));
    EXPECT_EQ (crowd.answered, 200);
    EXPECT_EQ (crowd.failed, 0);
    EXPECT_LT (crowd.slowest, 1.0) << "slowest answer " << crowd.slowest << " s";

    for (size_t i = 0; i < trickling.size(); ++i)
    {
        const auto t = trickling[i].get();
        const char* what = cases[i / perCase].what;
        // A 1 s deadline, checked every quarter of a second, on a machine that may be busy.
        EXPECT_GE (t.seconds, 0.9) << what;
        EXPECT_LE (t.seconds, 6.0) << what;
        EXPECT_TRUE (isTimeoutReply (t.reply)) << what << ": " << t.reply;
    }
}

TEST (HostileClients, KeepAliveConnectionsWaitUnderTheIdleTimeoutOnly)
{
    // Set from the command line, as an operator would.
    ServiceProcess service ({ "--header-timeout", "1", "--body-timeout", "1", "--idle-timeout", "30" });
    ASSERT_GT (service.port, 0);
    const std::string request = "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fd = connectToLoopback (service.port);
    ASSERT_GE (fd, 0);

    // Pauses between requests longer than the header deadline do not count against it.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ (::send (fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t) request.size());
        ASSERT_EQ (readReply (fd), 200) << "request " << i;
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    }

    // A request trickled after the pause has its whole deadline, counted from its first byte.
    const auto t = trickleUntilClosed (fd, request);
    EXPECT_GE (t.seconds, 0.9);
    EXPECT_LE (t.seconds, 6.0);
    EXPECT_TRUE (isTimeoutReply (t.reply)) << t.reply;
}

TEST (HostileClients, DeadlinesCoverTheClientsSendingOnly)
{
    char pattern[] = "/tmp/qsv-deadlines-XXXXXX";
    const std::string folder = ::mkdtemp (pattern);
    const std::string certificate = folder + "/cert.pem", key = folder + "/key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key + " -out " + certificate
        + " 2>/dev/null";
    ASSERT_EQ (std::system (make.c_str()), 0);
    auto readFile = [] (const std::string& path)
    {
        std::ifstream in (path);
        return std::string (std::istreambuf_iterator<char> (in), {});
    };

    struct Case
    {
        const char* what;
        HttpServer::Tls tls;
    };
    for (const Case& c : { Case { "HTTP", {} }, Case { "HTTPS", { readFile (certificate), readFile (key) } } })
    {
        HttpServer::Limits limits;
        limits.headerTimeoutSeconds = 1;
        limits.bodyTimeoutSeconds = 1;
        limits.idleTimeoutSeconds = 30;
        limits.ioThreads = 2; // the clocks are kept from more than one event thread
        // The handler takes longer than either deadline.
        HttpServer server ([] (HttpRequest&)
            {
            std::this_thread::sleep_for (std::chrono::milliseconds (2500));
            return HttpResponse::message (200, "worth the wait"); },
            limits, nullptr, {}, c.tls);
        std::string error;
        const int port = server.bind ("127.0.0.1", 0, error);
        ASSERT_GT (port, 0) << error;
        std::thread running ([&]
            { server.run(); });

        // A connection silent from the start is closed at the header deadline; over TLS
        // nothing can be written beside the session, so it is told nothing.
        std::future<Trickled> silent = std::async (std::launch::async, [port]
            { return trickleUntilClosed (connectToLoopback (port), ""); });
        const bool plain = c.tls.certificate.empty();
        if (plain)
        {
            EXPECT_EQ (exchange (port, "POST /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"), 200);
        }
        const auto t = silent.get();
        EXPECT_GE (t.seconds, 0.9) << c.what;
        EXPECT_LE (t.seconds, 6.0) << c.what;
        if (plain)
        {
            EXPECT_TRUE (isTimeoutReply (t.reply)) << c.what << ": " << t.reply;
        }
        else
        {
            EXPECT_EQ (t.reply, "") << c.what;
        }

        server.stop();
        running.join();
    }
    std::filesystem::remove_all (folder);
}
