// The program itself: starts on a free port with a temporary data folder, stops
// cleanly on SIGTERM and SIGINT (also with matches in flight), and adds users from
// the command line.

#include "app/DemoAccounts.h"
#include "library/LibraryPlan.h"
#include "security/Crypto.h"
#include "support/Captures.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace
{
    struct Child
    {
        pid_t pid = -1;
    };

    /** Starts the program; with `output` set, its standard output (the request log)
        goes to that file. */
    Child spawn (const std::vector<std::string>& args, const std::string& output = {})
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        Child c;
        c.pid = ::fork();
        if (c.pid == 0)
        {
            if (! output.empty())
            {
                const int fd = ::open (output.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || ::dup2 (fd, STDOUT_FILENO) < 0)
                    ::_exit (126);
            }
            ::execv (QSV_PROGRAM, argv.data());
            ::_exit (127);
        }
        return c;
    }

    int waitFor (pid_t pid)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::string temporaryFolder()
    {
        char pattern[] = "/tmp/qsv-program-XXXXXX";
        return ::mkdtemp (pattern);
    }

    int readPort (const std::string& file, pid_t pid)
    {
        // Poll for the port file the program writes once it listens (bounded wait).
        for (int i = 0; i < 600; ++i)
        {
            std::ifstream in (file);
            int port = 0;
            if (in >> port && port > 0)
                return port;
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
                return -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return -1;
    }
} // namespace

TEST (Program, ServesAndStopsCleanlyOnEachSignal)
{
    for (int signal : { SIGTERM, SIGINT })
    {
        const auto folder = temporaryFolder();
        auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data", "--small-library",
            "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" });
        const int port = readPort (folder + "/port", child.pid);
        ASSERT_GT (port, 0);

        httplib::Client c ("127.0.0.1", port);
        auto r = c.Get ("/api/version");
        ASSERT_TRUE (r);
        EXPECT_EQ (r->status, 200);

        struct stat info
        {
        };
        ASSERT_EQ (::stat ((folder + "/data/quillora.db").c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u); // passwords live here
        ASSERT_EQ (::stat ((folder + "/data/demo-accounts.json").c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        ::kill (child.pid, signal);
        EXPECT_EQ (waitFor (child.pid), 0);
        std::filesystem::remove_all (folder);
    }
}

TEST (Program, AddUserCreatesAnAccountThatCanLogIn)
{
    const auto folder = temporaryFolder();
    auto add = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "New@Example.org", "--password", "long enough pass",
        "--subscription", "active", "--points", "7" });
    EXPECT_EQ (waitFor (add.pid), 0);
    auto again = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "new@example.org", "--password", "another password" });
    EXPECT_EQ (waitFor (again.pid), 1); // e-mail taken
    auto bad = spawn ({ "quillora-service", "add-user", "--data", folder, "--email", "x@y.z", "--password", "short" });
    EXPECT_EQ (waitFor (bad.pid), 2);

    auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder, "--small-library", "--library-folder",
        QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" });
    const int port = readPort (folder + "/port", child.pid);
    ASSERT_GT (port, 0);
    httplib::Client c ("127.0.0.1", port);
    auto r = c.Post ("/api/v5/auth/getNonce", "user=new%40example.org", "application/x-www-form-urlencoded");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->status, 200);
    ::kill (child.pid, SIGTERM);
    EXPECT_EQ (waitFor (child.pid), 0);
    std::filesystem::remove_all (folder);
}

TEST (Program, StopsPromptlyAndCleanlyOnSigtermWithMatchesInFlight)
{
    using namespace qsv;
    using clock = std::chrono::steady_clock;
    const auto folder = temporaryFolder();
    auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", folder + "/data", "--small-library",
                            "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30" },
        folder + "/log");
    const int port = readPort (folder + "/port", child.pid);
    ASSERT_GT (port, 0);

    httplib::Client c ("127.0.0.1", port);
    const auto nonce = nlohmann::json::parse (c.Post ("/api/v5/auth/getNonce", "user=guest%40quillora.local", "application/x-www-form-urlencoded")->body);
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
    const int status = waitFor (child.pid);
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
    for (auto at = text.find ("POST /api/v5/getRecommendations "); at < stopped; at = text.find ("POST /api/v5/getRecommendations ", at + 1))
        ++handled;
    EXPECT_EQ (handled, 4u) << text;                                // every handler done before the program ends
    EXPECT_EQ (text.find ("\n", stopped), text.size() - 1) << text; // nothing logged after the stop
    std::filesystem::remove_all (folder);
}
