// Housekeeping of the database, read straight from its file: expired nonces,
// tokens, sessions and social logins are removed, and no account (the guest's
// password is public) can fill it with analytics; nor can anyone fill the disk with
// password-reset mails, which go with their links.

#include "app/DemoAccounts.h"
#include "store/SqliteStatement.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    const char* form = "application/x-www-form-urlencoded";

    /** The first `columns` values of a query's first row, read through a connection of its own. */
    std::vector<int64_t> query (const RunningService& service, const std::string& sql, int columns, const std::string& parameter = {})
    {
        SqliteConnection db (service.dataFolder() + "/quillora.db");
        SqliteStatement s (db, sql);
        if (! parameter.empty())
            s.bind (1, parameter);
        std::vector<int64_t> row;
        if (s.step())
            for (int i = 0; i < columns; ++i)
                row.push_back (s.integer (i));
        return row;
    }

    int64_t rowsOf (const RunningService& service, const std::string& table)
    {
        return query (service, "SELECT COUNT(*) FROM " + table, 1).at (0);
    }
} // namespace

TEST (Housekeeping, ExpiredRowsAreRemovedAndLiveOnesStay)
{
    auto config = RunningService::testConfig();
    // Long enough that the rows outlive their own creation on a loaded machine,
    // which logs in with real password hashing, before they are counted.
    constexpr int64_t lifetimeMs = 2500;
    config.nonceLifetimeMs = lifetimeMs;
    config.refreshTokenLifetimeMs = lifetimeMs;
    config.socialLoginLifetimeMs = lifetimeMs;
    config.webSessionLifetimeMs = lifetimeMs;
    config.pruneIntervalMs = 50; // access tokens keep their hour: they must survive
    RunningService service (config);
    auto c = service.client();

    for (int i = 0; i < 3; ++i)
        c.Post ("/api/v5/auth/getNonce", formEncode ({ { "user", "free@quillora.local" } }), form); // never used
    const std::string token = service.tokenFor ("subscriber@quillora.local");
    for (const char* id : { "Qx1.a-b", "Qx2.c_d" })
        c.Post ("/api/v5/auth/storeSocialLoginToken", formEncode ({ { "pluginId", id } }), form);
    const std::string email = "subscriber@quillora.local";
    EXPECT_EQ (c.Post ("/login", formEncode ({ { "email", email }, { "password", service.passwordOf (email) } }), form)->status, 303);

    const struct
    {
        const char* table;
        bool expires;
    } tables[] = { { "nonces", true }, { "refresh_tokens", true }, { "social_logins", true }, { "web_sessions", true }, { "access_tokens", false } };
    std::map<std::string, int64_t> before;
    for (const auto& t : tables)
    {
        before[t.table] = rowsOf (service, t.table);
        EXPECT_GT (before[t.table], 0) << t.table;
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (lifetimeMs + 200));
    EXPECT_EQ (c.Get ("/api/version")->status, 200); // any request, once the interval has passed
    for (const auto& t : tables)
        EXPECT_EQ (rowsOf (service, t.table), t.expires ? 0 : before[t.table]) << t.table;
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (token))->status, 200);
}

TEST (Housekeeping, NoAccountGrowsAnalyticsBeyondItsDailyAllowance)
{
    auto config = RunningService::testConfig();
    config.analyticsRowsPerDay = 20;
    config.analyticsCharactersPerDay = 5000;
    const struct
    {
        const char* name;
        size_t valueSize;
        int64_t rowsKept; // by whichever limit binds first
    } cases[] = { { "small objects: the row count", 10, 20 }, { "large objects: the size", 1000, 4 } };

    for (const auto& k : cases)
    {
        RunningService service (config);
        auto c = service.client();
        const std::string guest = service.login (DemoAccounts::guestEmail, DemoAccounts::guestPassword).at ("token");
        const std::string analytics = json { { "analytics_hostInfo", std::string (k.valueSize, 'x') } }.dump();
        for (int i = 0; i < 60; ++i)
        {
            // The plug-in sends and moves on: beyond the allowance it is not told off.
            const auto r = c.Post ("/api/v5/pluginAnalytics", tokenHeader (guest), analytics, "application/json");
            ASSERT_TRUE (r) << k.name;
            ASSERT_EQ (r->status, 200) << k.name;
        }
        const auto used = query (service, "SELECT COUNT(*), COALESCE(SUM(LENGTH(body)), 0) FROM analytics WHERE user_id = (SELECT id FROM users WHERE email = ?)", 2,
            DemoAccounts::guestEmail);
        EXPECT_EQ (used.at (0), k.rowsKept) << k.name;
        EXPECT_LE (used.at (1), config.analyticsCharactersPerDay) << k.name;

        // The allowance is each account's own.
        const std::string other = service.tokenFor ("subscriber@quillora.local");
        c.Post ("/api/v5/pluginAnalytics", tokenHeader (other), analytics, "application/json");
        EXPECT_EQ (rowsOf (service, "analytics"), k.rowsKept + 1) << k.name;
    }
}

TEST (Housekeeping, ResetMailsAreThrottledAndExpiredOnesRemoved)
{
    auto config = RunningService::testConfig();
    config.pruneIntervalMs = 50;
    RunningService service (config);
    auto c = service.client();
    const std::string outbox = service.dataFolder() + "/outbox";
    auto mails = [&]
    {
        std::error_code e;
        int n = 0;
        for (std::filesystem::directory_iterator it (outbox, e), end; ! e && it != end; it.increment (e))
            ++n;
        return n;
    };

    // 1000 requests from one address, every other one for a real account.
    std::map<int, int> statuses;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
    {
        const std::string email = i % 2 == 0 ? "subscriber@quillora.local" : "nobody" + std::to_string (i) + "@example.org";
        const auto r = c.Post ("/forgot_password", formEncode ({ { "email", email } }), form);
        ASSERT_TRUE (r);
        ++statuses[r->status];
        if (r->status == 429)
        {
            EXPECT_FALSE (r->get_header_value ("Retry-After").empty());
        }
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("1000 reset requests in %.2f s: %d answered 200, %d 429; %d mails written\n", seconds, statuses[200], statuses[429], mails());
    EXPECT_EQ (statuses[200], config.resetRequestsPerAddress);
    EXPECT_EQ (statuses[429], 1000 - config.resetRequestsPerAddress);
    EXPECT_EQ (mails(), config.resetMailsPerAccount) << "one account gets a few mails an hour, whoever asks";

    // The mails whose links have expired go at the next housekeeping; a live one stays.
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator (outbox))
        written.push_back (entry.path());
    for (size_t i = 1; i < written.size(); ++i)
        std::filesystem::last_write_time (written[i], std::filesystem::file_time_type::clock::now() - std::chrono::hours (2));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (c.Get ("/api/version")->status, 200);
    EXPECT_EQ (mails(), 1);
    EXPECT_TRUE (std::filesystem::exists (written[0]));
}
