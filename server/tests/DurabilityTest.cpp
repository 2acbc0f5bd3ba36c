// The store under a kill: the program is killed (SIGKILL) in the middle of a burst of
// purchases and favourites, and every write it acknowledged is found in its database
// file afterwards, which is whole. The file and its write-ahead log are owner-only.

#include "library/LibraryPlan.h"
#include "security/Crypto.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace
{
    pid_t spawn (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execv (QSV_PROGRAM, argv.data());
            ::_exit (127);
        }
        return pid;
    }

    /** The port the program writes once it listens (a bounded wait). */
    int readPort (const std::string& file, pid_t pid)
    {
        for (int i = 0; i < 600; ++i)
        {
            std::ifstream in (file);
            int port = 0;
            if (in >> port && port > 0)
                return port;
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                return -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return -1;
    }
} // namespace

TEST (Durability, KeepsEveryAcknowledgedWriteWhenKilled)
{
    // Four accounts buy and favourite loops from four clients each; the process is
    // killed (SIGKILL, no chance to clean up) in the middle of the burst. Every write
    // that was answered 200 must be in the database afterwards, the points must add
    // up with the purchases made, and the file must pass SQLite's integrity check.
    using namespace qsv;
    using qsv::test::waitForExit;
    char pattern[] = "/tmp/qsv-durability-XXXXXX";
    const std::string folder = ::mkdtemp (pattern);
    const auto data = folder + "/data";
    constexpr int accounts = 4, clientsPerAccount = 4, startPoints = 100000;
    const std::string password = "kill nine password";
    auto email = [] (int a)
    { return "burst" + std::to_string (a) + "@example.org"; };
    for (int a = 0; a < accounts; ++a)
    {
        const auto add = spawn ({ "quillora-service", "add-user", "--data", data, "--email", email (a), "--password", password, "--subscription",
            "active", "--points", std::to_string (startPoints) });
        ASSERT_EQ (waitForExit (add), 0);
    }
    const auto child = spawn ({ "quillora-service", "--port", "0", "--port-file", folder + "/port", "--data", data, "--small-library",
        "--library-folder", QSV_TEST_LIBRARY_ROOT "/library-30", "--quiet" });
    const int port = readPort (folder + "/port", child);
    ASSERT_GT (port, 0);
    for (const char* file : { "/quillora.db", "/quillora.db-wal" })
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat ((data + file).c_str(), &info), 0) << file;
        EXPECT_EQ (info.st_mode & 0777, 0600u) << file; // passwords live here
    }

    std::vector<std::string> tokens;
    for (int a = 0; a < accounts; ++a)
    {
        httplib::Client c ("127.0.0.1", port);
        const auto nonce = nlohmann::json::parse (c.Post ("/api/v5/auth/getNonce", test::formEncode ({ { "user", email (a) } }), "application/x-www-form-urlencoded")->body);
        const auto login = c.Post ("/api/v5/auth/login",
            test::formEncode ({ { "user", email (a) }, { "hash", Crypto::hmacSha256Hex (password, nonce.at ("nonce")) }, { "nonce", nonce.at ("_id") } }),
            "application/x-www-form-urlencoded");
        ASSERT_EQ (login->status, 200);
        tokens.push_back (nlohmann::json::parse (login->body).at ("token"));
    }

    const auto recipes = LibraryPlan::make (30);
    std::mutex lock;
    std::set<std::pair<int, std::string>> bought, favoured; // (account, loop) answered 200
    std::atomic<int> acknowledged { 0 };
    std::vector<std::thread> clients;
    for (int a = 0; a < accounts; ++a)
        for (int k = 0; k < clientsPerAccount; ++k)
            clients.emplace_back ([&, a, k]
                {
                    httplib::Client c ("127.0.0.1", port);
                    c.set_read_timeout (5);
                    // Each client of an account takes its own share of the loops.
                    for (size_t i = (size_t) k; i < recipes.size(); i += clientsPerAccount)
                        for (const char* path : { "/api/v5/purchase", "/api/v5/favourites" })
                        {
                            const auto r = c.Post (path, test::tokenHeader (tokens[(size_t) a]), test::formEncode ({ { "loopId", recipes[i].id } }),
                                "application/x-www-form-urlencoded");
                            if (! r)
                                return; // killed
                            if (r->status != 200)
                                continue;
                            std::lock_guard<std::mutex> g (lock);
                            (path[8] == 'p' ? bought : favoured).insert ({ a, recipes[i].id });
                            ++acknowledged;
                        } });
    const int total = accounts * (int) recipes.size() * 2;
    for (int i = 0; i < 500 && acknowledged < total / 3; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    for (auto& t : clients)
        t.join();
    ASSERT_GT (acknowledged.load(), 0);
    EXPECT_LT (acknowledged.load(), total) << "the burst was over before the kill";

    // Straight from the file the killed process left (with its write-ahead log).
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open_v2 ((data + "/quillora.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    auto rows = [&] (const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step (s) == SQLITE_ROW)
        {
            out.emplace_back();
            for (int c = 0; c < sqlite3_column_count (s); ++c)
                out.back().push_back ((const char*) sqlite3_column_text (s, c));
        }
        sqlite3_finalize (s);
        return out;
    };
    EXPECT_EQ (rows ("PRAGMA integrity_check"), (std::vector<std::vector<std::string>> { { "ok" } }));
    EXPECT_EQ (rows ("PRAGMA journal_mode")[0][0], "wal");
    for (int a = 0; a < accounts; ++a)
    {
        const auto id = rows ("SELECT id, points FROM users WHERE email = '" + email (a) + "'");
        ASSERT_EQ (id.size(), 1u);
        std::set<std::string> stored, storedFavourites;
        for (const auto& r : rows ("SELECT loop_id FROM purchases WHERE user_id = " + id[0][0]))
            stored.insert (r[0]);
        for (const auto& r : rows ("SELECT loop_id FROM favourites WHERE user_id = " + id[0][0]))
            storedFavourites.insert (r[0]);
        for (const auto& [account, loop] : bought)
            EXPECT_TRUE (account != a || stored.count (loop) == 1) << email (a) << " bought " << loop << ", acknowledged, lost";
        for (const auto& [account, loop] : favoured)
            EXPECT_TRUE (account != a || storedFavourites.count (loop) == 1) << email (a) << " favoured " << loop << ", acknowledged, lost";
        const auto spent = rows ("SELECT COALESCE(SUM(price), 0) FROM purchases WHERE user_id = " + id[0][0]);
        EXPECT_EQ (std::stoll (id[0][1]) + std::stoll (spent[0][0]), startPoints) << email (a);
    }
    sqlite3_close (db);
    std::filesystem::remove_all (folder);
}
