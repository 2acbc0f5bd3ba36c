// The program itself: starts on a free port with a temporary data folder, stops
// cleanly on SIGTERM and SIGINT, and adds users from the command line.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
    struct Child
    {
        pid_t pid = -1;
    };

    Child spawn (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        Child c;
        c.pid = ::fork();
        if (c.pid == 0)
        {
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
