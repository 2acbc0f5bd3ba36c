// The store behind its interface, the same tests for each backend: the embedded
// SQLite file and a PostgreSQL server started for the run in a temporary folder
// (initdb and pg_ctl; skipped with a message when they are missing, unless CI=true).
// Points change by relative updates that concurrent writers cannot undo, tokens
// come and go in pairs, and a log-out or a new password ends every session.

#include "store/PostgresStore.h"
#include "store/SqliteStore.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace qsv;

namespace
{
    const std::string postgresBin = "/usr/lib/postgresql/15/bin";

    /** A PostgreSQL server of its own, in a temporary folder, listening on a unix
        socket there only. initdb refuses to run as root, so under root the server
        runs as "nobody". */
    class PostgresServer
    {
    public:
        static PostgresServer* get()
        {
            static PostgresServer* server = []() -> PostgresServer*
            {
                if (! std::filesystem::exists (postgresBin + "/initdb"))
                    return nullptr;
                return new PostgresServer();
            }();
            return server;
        }

        /** A new, empty database on the server. */
        std::string freshDatabase()
        {
            const std::string name = "store_" + std::to_string (++databases);
            PGconn* admin = PQconnectdb (connectionString ("postgres").c_str());
            PQclear (PQexec (admin, ("CREATE DATABASE " + name).c_str()));
            PQfinish (admin);
            return connectionString (name);
        }

        /** As --database takes it: a URL, with the socket's folder as its host. */
        std::string connectionString (const std::string& database) const
        {
            return "postgresql://postgres@/" + database + "?host=" + folder + "&port=5432";
        }

        bool running() const { return started; }

        /** Stops the server as an operator's restart does (its clients' connections are
            ended), starts it again and waits until it takes connections. */
        bool restart() const { return std::system (restartCommand.c_str()) == 0; }

    private:
        PostgresServer()
        {
            char pattern[] = "/tmp/qsv-postgres-XXXXXX";
            folder = ::mkdtemp (pattern);
            std::string as;
            if (::geteuid() == 0)
            {
                const passwd* nobody = ::getpwnam ("nobody");
                if (nobody == nullptr)
                    return;
                ::chown (folder.c_str(), nobody->pw_uid, nobody->pw_gid);
                as = "setpriv --reuid=" + std::to_string (nobody->pw_uid) + " --regid=" + std::to_string (nobody->pw_gid) + " --clear-groups ";
            }
            const std::string data = folder + "/data";
            const std::string init = as + postgresBin + "/initdb -D " + data + " -U postgres -A trust -E UTF8 --no-sync >" + folder + "/initdb.log 2>&1";
            const std::string start = as + postgresBin + "/pg_ctl -D " + data + " -l " + folder + "/server.log -w -t 60 -o \"-c listen_addresses='' -c unix_socket_directories='" + folder + "' -c fsync=off\" start >/dev/null 2>&1";
            started = std::system (init.c_str()) == 0 && std::system (start.c_str()) == 0;
            stop = as + postgresBin + "/pg_ctl -D " + data + " -m immediate stop >/dev/null 2>&1";
            restartCommand = as + postgresBin + "/pg_ctl -D " + data + " -l " + folder + "/server.log -w -t 60 -m fast -o \"-c listen_addresses='' -c unix_socket_directories='" + folder + "' -c fsync=off\" restart >/dev/null 2>&1";
            std::atexit ([]
                { get()->shutDown(); });
        }

        void shutDown()
        {
            if (started)
                [[maybe_unused]]
                auto ignored = std::system (stop.c_str());
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        std::string folder, stop, restartCommand;
        bool started = false;
        int databases = 0;
    };

    /** The server, or why there is none: a skip, or under CI=true a failure. */
    PostgresServer* postgresOrSkip (std::string& why, bool& required)
    {
        const char* ci = std::getenv ("CI");
        required = ci != nullptr && std::string (ci) == "true";
        auto* server = PostgresServer::get();
        if (server == nullptr)
            why = "PostgreSQL is not installed (" + postgresBin + "/initdb): the PostgreSQL store is not tested";
        else if (! server->running())
            why = "the PostgreSQL server for the tests did not start";
        return why.empty() ? server : nullptr;
    }

    enum class Backend
    {
        sqlite,
        postgresql
    };

    class Store : public ::testing::TestWithParam<Backend>
    {
    protected:
        void SetUp() override
        {
            if (GetParam() == Backend::sqlite)
            {
                char pattern[] = "/tmp/qsv-store-XXXXXX";
                folder = ::mkdtemp (pattern);
                store = std::make_unique<SqliteStore> (folder + "/quillora.db");
                return;
            }
            std::string why;
            bool required = false;
            auto* server = postgresOrSkip (why, required);
            if (server == nullptr && (required || PostgresServer::get() != nullptr))
                FAIL() << why;
            if (server == nullptr)
                GTEST_SKIP() << why;
            store = std::make_unique<PostgresStore> (server->freshDatabase());
        }

        void TearDown() override
        {
            store.reset();
            if (! folder.empty())
                std::filesystem::remove_all (folder);
        }

        int64_t newUser (const std::string& email, int points, const std::string& subscription = "active")
        {
            UserRecord u;
            u.email = email;
            u.password = "a password";
            u.subscription = subscription;
            u.points = points;
            return store->createUser (u).value();
        }

        std::string folder;
        std::unique_ptr<ServiceStore> store;
    };
} // namespace

TEST_P (Store, AccountsAreFoundByEMailInAnyCase)
{
    const auto id = newUser ("Someone@Example.org", 3);
    EXPECT_FALSE (store->createUser ({ 0, "someone@example.org", "x", "user", "", 0 })); // taken
    ASSERT_TRUE (store->userByEmail ("SOMEONE@example.org"));
    EXPECT_EQ (store->userByEmail ("someone@example.org")->id, id);
    EXPECT_EQ (store->userById (id)->points, 3);
    EXPECT_EQ (store->countUsers(), 1);
}

TEST_P (Store, ConcurrentPurchasesAndPacksAddUpExactly)
{
    // Eight threads buy loops and add packs of points to one account at once: every
    // change is relative, so the total is the start plus the packs less the prices.
    const auto id = newUser ("buyer@example.org", 100);
    constexpr int threads = 8, perThread = 25;
    std::atomic<int> bought { 0 }, packs { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    if (store->purchase (id, "L" + std::to_string (t) + "-" + std::to_string (i), 3, 1) == PurchaseOutcome::bought)
                        ++bought;
                    if (store->changeSubscription (id, "active", "active", 2))
                        ++packs;
                } });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ (packs.load(), threads * perThread);
    EXPECT_EQ (store->userById (id)->points, 100 + 2 * packs.load() - 3 * bought.load());
    EXPECT_EQ ((int) store->ownedLoops (id).size(), bought.load());
    ASSERT_GT (bought.load(), 0);
    EXPECT_EQ (store->purchase (id, *store->ownedLoops (id).begin(), 3, 1), PurchaseOutcome::alreadyOwned);
    EXPECT_FALSE (store->changeSubscription (id, "canceled", "active", 10)); // not in that status: nothing changes
}

TEST_P (Store, TokensComeInPairsAndSessionsEndTogether)
{
    const auto id = newUser ("tokens@example.org", 0);
    const int64_t now = 1000, later = 100000;
    store->putTokenPair ("access-1", later, "refresh-1", later, id);
    store->putTokenPair ("access-2", later, "refresh-2", later, id);
    store->putWebSession ("web-1", id, later);
    EXPECT_EQ (store->userForAccessToken ("access-1", now), id);
    EXPECT_FALSE (store->userForAccessToken ("access-1", later + 1)); // expired

    // A refresh spends its token and retires the access token issued with it.
    EXPECT_EQ (store->takeRefreshToken ("refresh-1", now), id);
    EXPECT_FALSE (store->takeRefreshToken ("refresh-1", now));
    EXPECT_FALSE (store->userForAccessToken ("access-1", now));
    EXPECT_EQ (store->userForAccessToken ("access-2", now), id);

    // A log-out ends everything else, a new password too.
    store->revokeSessions (id);
    EXPECT_FALSE (store->userForAccessToken ("access-2", now));
    EXPECT_FALSE (store->takeRefreshToken ("refresh-2", now));
    EXPECT_FALSE (store->userForWebSession ("web-1", now));
    store->putTokenPair ("access-3", later, "refresh-3", later, id);
    store->putResetToken ("reset-1", id, later);
    store->setPassword (id, "new password");
    EXPECT_EQ (store->userById (id)->password, "new password");
    EXPECT_FALSE (store->userForAccessToken ("access-3", now));
    EXPECT_FALSE (store->takeResetToken ("reset-1", now));

    // Nonces are single use.
    store->putNonce ("n1", id, "nonce", later);
    EXPECT_EQ (store->takeNonce ("n1", now), std::make_pair (id, std::string ("nonce")));
    EXPECT_FALSE (store->takeNonce ("n1", now));
}

TEST_P (Store, LibraryStateAndHousekeeping)
{
    const auto id = newUser ("library@example.org", 0);
    store->setFavourite (id, { "A", 1.5, 10 });
    store->setFavourite (id, { "B", 0.0, 20 });
    store->setFavourite (id, { "A", -2.0, 30 }); // changes the shift, keeps its place
    const auto favourites = store->favourites (id);
    ASSERT_EQ (favourites.size(), 2u);
    EXPECT_EQ (favourites[0].loopId, "B");
    EXPECT_EQ (favourites[1].shift, -2.0);
    EXPECT_TRUE (store->removeFavourite (id, "B"));
    EXPECT_FALSE (store->removeFavourite (id, "B"));

    store->addDragOut (id, { "A", "h1", 120, 3, 5 });
    store->addDragOut (id, { "C", "h2", 97, 0, 6 });
    EXPECT_EQ (store->dragOuts (id, "").size(), 2u);
    EXPECT_EQ (store->dragOuts (id, "h1").at (0).bpm, 120);
    store->addCartItem (id, "X");
    store->addCartItem (id, "Y");
    store->addCartItem (id, "X");
    EXPECT_EQ (store->cartItems (id), (std::vector<std::string> { "X", "Y" }));
    store->putMatchHistory ("m1", id, 5, "{}");
    EXPECT_TRUE (store->matchHistoryExists ("m1", id));
    EXPECT_FALSE (store->matchHistoryExists ("m1", id + 1));
    store->setSetting ("k", "v1");
    store->setSetting ("k", "v2");
    EXPECT_EQ (store->setting ("k"), "v2");

    // Analytics stop at the allowance, however many writers try at once.
    std::atomic<int> kept { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&]
            {
                for (int i = 0; i < 10; ++i)
                    kept += store->addAnalytics (id, "{\"a\":\"b\"}", 100, { 0, 7, 1000 }) ? 1 : 0; });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ (kept.load(), 7);

    store->putNonce ("old", id, "n", 50);
    store->putSocialLogin ("s", 50);
    EXPECT_EQ (store->pruneExpired (60, 1000), 2 + 7);
}

namespace
{
    std::string backendName (const ::testing::TestParamInfo<Backend>& backend)
    {
        return backend.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (Backends, Store, ::testing::Values (Backend::sqlite, Backend::postgresql), backendName);

TEST (SharedDatabase, TwoServicesShareAccountsSessionsAndPoints)
{
    // Two service processes (here two services in one) given the same --database:
    // a session started on one is good on the other, purchases through both add up,
    // and a log-out on one ends the session everywhere.
    std::string why;
    bool required = false;
    auto* server = postgresOrSkip (why, required);
    if (server == nullptr && (required || PostgresServer::get() != nullptr))
        FAIL() << why;
    if (server == nullptr)
        GTEST_SKIP() << why;
    auto config = test::RunningService::testConfig();
    config.database = server->freshDatabase();
    test::RunningService first (config), second (config);
    const std::string email = "subscriber@quillora.local";
    const std::string token = first.tokenFor (email);
    auto a = first.client(), b = second.client();
    ASSERT_EQ (b.Get ("/api/v5/getUser", test::tokenHeader (token))->status, 200);

    std::atomic<int> spent { 0 };
    std::vector<std::thread> buyers;
    const auto& loops = first.get().library().loops();
    for (int t = 0; t < 4; ++t)
        buyers.emplace_back ([&, t]
            {
                auto c = (t % 2 == 0 ? first : second).client();
                for (size_t i = (size_t) t; i < loops.size(); i += 4)
                {
                    const auto r = c.Post ("/api/v5/purchase", test::tokenHeader (token), test::formEncode ({ { "loopId", loops[i].recipe.id } }),
                        "application/x-www-form-urlencoded");
                    if (r && r->status == 200 && ! nlohmann::json::parse (r->body).at ("data").at ("alreadyOwned").get<bool>())
                        spent += loops[i].recipe.points;
                } });
    for (auto& t : buyers)
        t.join();
    const auto user = first.get().store().userByEmail (email);
    ASSERT_TRUE (user);
    EXPECT_GT (spent.load(), 0);
    EXPECT_EQ (user->points, 25 - spent.load());

    EXPECT_EQ (b.Post ("/api/v5/auth/logout", test::tokenHeader (token), "", "application/x-www-form-urlencoded")->status, 200);
    EXPECT_EQ (a.Get ("/api/v5/getUser", test::tokenHeader (token))->status, 401);
}

TEST (SharedDatabase, ARestartOfPostgresqlCostsNoRequest)
{
    std::string why;
    bool required = false;
    auto* server = postgresOrSkip (why, required);
    if (server == nullptr && (required || PostgresServer::get() != nullptr))
        FAIL() << why;
    if (server == nullptr)
        GTEST_SKIP() << why;
    auto config = test::RunningService::testConfig();
    config.database = server->freshDatabase();
    test::RunningService service (config);
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    const auto& loops = service.get().library().loops();

    // Reads and writes of 8 clients at once, so that the pool holds several connections.
    auto burst = [&]
    {
        std::map<int, int> statuses;
        std::mutex lock;
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t)
            clients.emplace_back ([&, t]
                {
                    auto c = service.client();
                    const auto r = t % 2 == 0 ? c.Get ("/api/v5/getUser", test::tokenHeader (token))
                                              : c.Post ("/api/v5/favourites", test::tokenHeader (token),
                                                  test::formEncode ({ { "loopId", loops[(size_t) t].recipe.id }, { "shift", "0" } }),
                                                  "application/x-www-form-urlencoded");
                    std::lock_guard<std::mutex> g (lock);
                    ++statuses[r ? r->status : 0]; });
        for (auto& c : clients)
            c.join();
        return statuses;
    };
    ASSERT_EQ (burst()[200], 8);

    // Every pooled connection is dead after the restart; the first requests on them are
    // answered as if nothing had happened.
    ASSERT_TRUE (server->restart());
    const auto after = burst();
    EXPECT_EQ (after.count (200) ? after.at (200) : 0, 8) << "first requests after a restart";

    // A restart under way while clients keep asking: refused for a moment (503), never 500.
    std::atomic<bool> done { false };
    std::map<int, int> statuses;
    std::mutex lock;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back ([&, t]
            {
                auto c = service.client();
                for (int i = 0; ! done; ++i)
                {
                    const auto r = (i + t) % 2 == 0 ? c.Get ("/api/v5/getUser", test::tokenHeader (token))
                                                    : c.Post ("/api/v5/favourites", test::tokenHeader (token),
                                                        test::formEncode ({ { "loopId", loops[(size_t) (i % 10)].recipe.id }, { "shift", "0" } }),
                                                        "application/x-www-form-urlencoded");
                    {
                        std::lock_guard<std::mutex> g (lock);
                        ++statuses[r ? r->status : 0];
                    }
                    if (r && r->status == 503)
                    {
                        EXPECT_FALSE (r->get_header_value ("Retry-After").empty());
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                } });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (server->restart());
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    done = true;
    for (auto& c : clients)
        c.join();
    std::string seen;
    for (const auto& [status, count] : statuses)
        seen += " " + std::to_string (count) + " x " + std::to_string (status);
    std::printf ("Requests during a PostgreSQL restart:%s\n", seen.c_str());
    EXPECT_EQ (statuses.count (500), 0u) << seen;
    EXPECT_EQ (statuses.count (0), 0u) << seen;
    EXPECT_GT (statuses[200], 0) << seen;
    EXPECT_EQ (burst()[200], 8) << "after the restart";
}
