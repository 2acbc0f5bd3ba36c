// The program itself: starts on a free port with a temporary data folder, stops
// cleanly on SIGTERM and SIGINT (also with matches in flight), and adds users from
// the command line.

#include "app/DemoAccounts.h"
#include "library/LibraryPlan.h"
#include "security/Crypto.h"
#include "support/Captures.h"
#include "support/ServiceFixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using qsv::test::waitForExit;

namespace
{
    // Every test here drives the built program from outside, through its exit code, the files it
    // leaves behind and, where it serves, its replies. A serving run goes through spawn, readPort,
    // some requests, a signal and waitForExit, and the temporary folder is removed last, once the
    // child has ended. The child must be reaped once only: readPort does it when the program dies
    // early and then returns -1, so the ASSERT on the port ends the test before waitForExit is
    // reached.
    struct Child
    {
        pid_t pid = -1;
    };

    /** Starts the program; with `output` set, its standard output (the request log)
        goes to that file. */
    Child spawn (const std::vector<std::string>& args, const std::string& output = {})
    {
        // The pointers borrow from args, which outlives the fork, and the cast only satisfies
        // execv's signature. The vector is built before fork because allocating in the child could
        // hang on a lock that another thread held at that moment.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back (nullptr);
        Child c;
        c.pid = ::fork();
        if (c.pid == 0)
        {
            if (! output.empty())
            {
                // Close-on-exec applies to this descriptor only. The copy dup2 makes on standard
                // output does not inherit it, so the program starts with the file as its output
                // and no stray second handle.
                const int fd = ::open (output.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
                // _exit skips the exit handlers and stdio buffers inherited from the test process,
                // which would otherwise run or be flushed twice. Code 126 means the redirect
                // failed, 127 below that the program could not be executed.
                if (fd < 0 || ::dup2 (fd, STDOUT_FILENO) < 0)
                    ::_exit (126);
            }
            ::execv (QSV_PROGRAM, argv.data());
            ::_exit (127);
        }
        return c;
    }

    std::string temporaryFolder()
    {
        // A writable array, because mkdtemp replaces the six X characters in place. It creates the
        // folder with access for its owner only.
        char pattern[] = "/tmp/qsv-program-XXXXXX";
        return ::mkdtemp (pattern);
    }

    // Gives up with -1 after 600 tries 100 ms apart, about a minute, or as soon as the child has
    // ended.
    int readPort (const std::string& file, pid_t pid)
    {
        // Poll for the port file the program writes once it listens (bounded wait).
        for (int i = 0; i < 600; ++i)
        {
            std::ifstream in (file);
            int port = 0;
            // A file that is missing or still empty fails the extraction and is tried again on the
            // next round.
            if (in >> port && port > 0)
                return port;
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. It returns the pid once the
            // child has ended, which also reaps it.
            if (::waitpid (pid, &status, WNOHANG) == pid)
                return -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return -1;
    }

    // A file that cannot be opened gives an empty string, which the README check relies on.
    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** One HTTPS request to 127.0.0.1:port, trusting only `certificate`. Returns the whole
        reply, or an empty string when the connection or the handshake fails. */
    std::string httpsGet (int port, const std::string& certificate, const std::string& path)
    {
        SSL_CTX* context = SSL_CTX_new (TLS_client_method());
        // Without peer verification a client would complete the handshake with any certificate,
        // and the test would not show that the given one is served.
        SSL_CTX_set_verify (context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations (context, certificate.c_str(), nullptr);
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, "127.0.0.1", &addr.sin_addr);
        std::string reply;
        SSL* ssl = SSL_new (context);
        // The steps short-circuit, so a failure leaves the reply empty. The expected host must be
        // set before SSL_connect, since the certificate is checked during the handshake.
        if (::connect (fd, (sockaddr*) &addr, sizeof (addr)) == 0 && SSL_set_fd (ssl, fd) == 1 && SSL_set1_host (ssl, "127.0.0.1") == 1
            && SSL_connect (ssl) == 1)
        {
            // "Connection: close" makes the server end the connection after its reply, which is
            // what ends the read loop below.
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            SSL_write (ssl, request.data(), (int) request.size());
            char buffer[4096];
            int n;
            while ((n = SSL_read (ssl, buffer, sizeof (buffer))) > 0)
                reply.append (buffer, (size_t) n);
        }
        // SSL_set_fd does not hand over ownership of the socket, so it is closed separately.
        SSL_free (ssl);
        ::close (fd);
        SSL_CTX_free (context);
        return reply;
    }
} // namespace

TEST (Program, ServesAndStopsCleanlyOnEachSignal)
{
    for (int signal : { SIGTERM, SIGINT })
    {
        const auto folder = temporaryFolder();
        // Port 0 lets the system pick a free port, which the test learns from the port file. The
        // first argument is only the name the program sees; QSV_PROGRAM is what gets executed.
        auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data", "--small-library",
            "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" });
        const int port = readPort (folder + "/port", child.pid);
        ASSERT_GT (port, 0);

        httplib::Client c ("127.0.0.1", port);
        auto r = c.Get ("/api/version");
        ASSERT_TRUE (r);
        EXPECT_EQ (r->status, 200);

        // The struct keyword is needed because the function stat hides the type of the same name.
        struct stat info
        {
        };
        ASSERT_EQ (::stat ((folder + "/data/quillora.db").c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions, so a file readable by
        // others, such as 0644, fails.
        EXPECT_EQ (info.st_mode & 0777, 0600u); // passwords live here
        ASSERT_EQ (::stat ((folder + "/data/demo-accounts.json").c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        ::kill (child.pid, signal);
        // A process killed by the signal's default action would not exit with 0, so this shows
        // that the program handles it.
        EXPECT_EQ (waitForExit (child.pid), 0);
        std::filesystem::remove_all (folder);
    }
}

TEST (Program, AddUserCreatesAnAccountThatCanLogIn)
{
    const auto folder = temporaryFolder();
    auto add = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "New@Example.org", "--password", "long enough pass",
        "--subscription", "active", "--points", "7" });
    EXPECT_EQ (waitForExit (add.pid), 0);
    // The same address in lower case must count as taken, so the comparison has to ignore case.
    auto again = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "new@example.org", "--password", "another password" });
    EXPECT_EQ (waitForExit (again.pid), 1); // e-mail taken
    auto bad = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "x@y.z", "--password", "short" });
    EXPECT_EQ (waitForExit (bad.pid), 2);

    // Serves from the same folder that add-user wrote to, so the account must have been stored on
    // disk.
    auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder, "--small-library", "--library-folder",
        QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" });
    const int port = readPort (folder + "/port", child.pid);
    ASSERT_GT (port, 0);
    httplib::Client c ("127.0.0.1", port);
    // Asks for the nonce only, the first of the two login steps that the next test goes through.
    // %40 is the form-encoded @.
    auto r = c.Post ("/api/v5/auth/getNonce", "user=new%40example.org", "application/x-www-form-urlencoded");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->status, 200);
    ::kill (child.pid, SIGTERM);
    EXPECT_EQ (waitForExit (child.pid), 0);
    std::filesystem::remove_all (folder);
}

TEST (Program, StopsPromptlyAndCleanlyOnSigtermWithMatchesInFlight)
{
    using namespace qsv;
    using clock = std::chrono::steady_clock;
    const auto folder = temporaryFolder();
    // Runs without --quiet, because the request lines in the redirected output are counted at the
    // end.
    auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data", "--small-library",
                            "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30" },
        folder + "/log");
    const int port = readPort (folder + "/port", child.pid);
    ASSERT_GT (port, 0);

    httplib::Client c ("127.0.0.1", port);
    const auto nonce = nlohmann::json::parse (c.Post ("/api/v5/auth/getNonce", "user=guest%40quillora.local", "application/x-www-form-urlencoded")->body);
    // The hash is made from the password and the nonce's value, while the form's nonce field
    // carries the reply's _id.
    const auto login = c.Post ("/api/v5/auth/login",
        test::formEncode ({ { "user", DemoAccounts::guestEmail }, { "hash", Crypto::hmacSha256Hex (DemoAccounts::guestPassword, nonce.at ("nonce")) },
            { "nonce", nonce.at ("_id") } }),
        "application/x-www-form-urlencoded");
    ASSERT_EQ (login->status, 200);
    const std::string token = nlohmann::json::parse (login->body).at ("token");

    // Four long recordings (the longest the service decodes), so that the matches
    // are still under way when the signal comes.
    const auto recipes = LibraryPlan::make (30);
    const auto& recipe = recipes[7];
    const std::string upload = test::captureOf (recipe, 0, 60.0);
    std::vector<std::future<int>> replies;
    // Each thread has its own client, as a shared one would send the requests one after another.
    // The captured references stay valid even if the test returns early: replies is declared after
    // them, and futures from std::async wait for their threads when destroyed. The last argument
    // runs 1, 2, 3, 1.
    for (int i = 0; i < 4; ++i)
        replies.push_back (std::async (std::launch::async, [&, i]
            {
            httplib::Client client ("127.0.0.1", port);
            client.set_read_timeout (30);
            const auto r = test::requestMatches (client, token, upload, recipe.bpm, 1 + i % 3);
            return r ? r->status : -1; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (250)); // uploaded; each takes about a second to match here
    const auto signalled = clock::now();
    ::kill (child.pid, SIGTERM);
    const int status = waitForExit (child.pid);
    const double seconds = std::chrono::duration<double> (clock::now() - signalled).count();
    EXPECT_EQ (status, 0);
    EXPECT_LT (seconds, 3.0); // promptly: a hang detector, the service aims at well under a second
    for (auto& reply : replies)
    {
        // Each request in flight is either finished or refused as the service stops,
        // with a reply: never dropped with its handler still running.
        const int code = reply.get();
        EXPECT_TRUE (code == 200 || code == 503) << code;
    }

    std::ifstream in (folder + "/log");
    std::stringstream log;
    log << in.rdbuf();
    const auto text = log.str();
    const auto stopped = text.find ("Stopped");
    ASSERT_NE (stopped, std::string::npos) << text;
    size_t handled = 0;
    // find returns npos, the largest size_t, when nothing is left, so the one comparison with
    // stopped ends the loop in both cases.
    for (auto at = text.find ("POST /api/v5/getRecommendations "); at < stopped; at = text.find ("POST /api/v5/getRecommendations ", at + 1))
        ++handled;
    EXPECT_EQ (handled, 4u) << text;                                // every handler done before the program ends
    // The first line break after "Stopped" must be the log's last character.
    EXPECT_EQ (text.find ("\n", stopped), text.size() - 1) << text; // nothing logged after the stop
    std::filesystem::remove_all (folder);
}

TEST (Program, ServesHttpsWithTheGivenCertificate)
{
    const auto folder = temporaryFolder();
    const std::string certificate = folder + "/cert.pem", key = folder + "/key.pem";
    // The certificate is self-signed, so it can serve as its own trust anchor in httpsGet. -nodes
    // leaves the key without a passphrase, so the service can start unattended.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key
        + " -out " + certificate + " 2>/dev/null";
    ASSERT_EQ (std::system (make.c_str()), 0);

    auto child = spawn ({ "quillora-service", "--bind", "127.0.0.1", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data",
        "--small-library", "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30", "--tls-cert", certificate, "--tls-key", key, "--log",
        folder + "/log" });
    const int port = readPort (folder + "/port", child.pid);
    ASSERT_GT (port, 0);

    const auto reply = httpsGet (port, certificate, "/api/version");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ (reply.rfind ("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE (reply.find ("\"current\""), std::string::npos) << reply;
    // Plain HTTP to the HTTPS port gets no answer.
    httplib::Client plain ("127.0.0.1", port);
    plain.set_read_timeout (5);
    const auto r = plain.Get ("/api/version");
    // Both no reply at all and a reply other than 200 pass.
    EXPECT_TRUE (! r || r->status != 200);

    ::kill (child.pid, SIGTERM);
    // The log is read only after the exit, when nothing more can be written to it.
    EXPECT_EQ (waitForExit (child.pid), 0);
    // The log went to the file, with the https address and the request.
    const auto log = readFile (folder + "/log");
    EXPECT_NE (log.find ("Listening on https://127.0.0.1:" + std::to_string (port) + "/"), std::string::npos) << log;
    EXPECT_NE (log.find ("GET /api/version 200"), std::string::npos) << log;
    std::filesystem::remove_all (folder);
}

TEST (Program, HelpListsTheOperatorOptions)
{
    const auto folder = temporaryFolder();
    auto child = spawn ({ "quillora-service", "--help" }, folder + "/help");
    EXPECT_EQ (waitForExit (child.pid), 0);
    const auto help = readFile (folder + "/help");
    for (const char* option : { "--bind", "--tls-cert", "--tls-key", "--log", "--workers", "--match-workers", "--max-connections",
             "--max-connections-per-address", "--idle-timeout", "--header-timeout", "--body-timeout", "--max-upload-mb", "--public-url" })
        EXPECT_NE (help.find (option), std::string::npos) << option;
    // The README names every option --help lists, and add-user's line shows where it writes.
    const auto readme = readFile ((std::filesystem::path (__FILE__).parent_path().parent_path() / "README.md").string());
    // Stops here if the path built from __FILE__ leads nowhere; otherwise every option would be
    // reported as missing.
    ASSERT_FALSE (readme.empty());
    const std::string optionLetters = "abcdefghijklmnopqrstuvwxyz-";
    // A match counts only if the option's name ends there: "--max-connections" is not found inside
    // "--max-connections-per-address", where a hyphen follows. At the very end of the text the
    // index yields a null character, which also counts as an end.
    auto mentions = [&] (const std::string& option)
    {
        for (size_t at = readme.find (option); at != std::string::npos; at = readme.find (option, at + 1))
            if (optionLetters.find (readme[at + option.size()]) == std::string::npos)
                return true;
        return false;
    };
    for (size_t at = help.find ("--"); at != std::string::npos; at = help.find ("--", at + 2))
    {
        // The name runs to the first character that is neither a lower-case letter nor a hyphen.
        // If help ends with the option, the length becomes huge and substr takes the rest.
        const std::string option = help.substr (at, help.find_first_not_of (optionLetters, at + 2) - at);
        EXPECT_TRUE (mentions (option)) << option << " is not in server/README.md";
    }
    // Cuts out the text from the first "add-user" up to "Options:", so a --database listed among
    // the general options does not satisfy the check.
    const auto addUser = help.substr (help.find ("add-user"), help.find ("Options:") - help.find ("add-user"));
    EXPECT_NE (addUser.find ("--database"), std::string::npos) << addUser;
    auto half = spawn ({ "quillora-service", "--tls-cert", folder + "/cert.pem" });
    EXPECT_EQ (waitForExit (half.pid), 2); // a certificate without its key
    std::filesystem::remove_all (folder);
}
