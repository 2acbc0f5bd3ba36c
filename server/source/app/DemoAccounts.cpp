/*
 * Fills the store with a fixed set of accounts at start-up and reports them twice, as a JSON file
 * and as banner text. seed() looks each one up by e-mail, creates those that are absent, writes
 * the file from the full list and only then blanks the passwords of accounts it did not create.
 * describe() takes that returned list and reads a blank password as the cue to point to the file.
 */
#include "DemoAccounts.h"

#include "../security/Crypto.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace qsv
{

    std::vector<UserRecord> DemoAccounts::seed (ServiceStore& store, const std::string& dataFolder)
    {
        struct Plan
        {
            const char* email;
            const char* role;
            const char* subscription;
            int points;
        };
        const Plan plans[] = { { guestEmail, "guest", "", 0 },
            { "subscriber@quillora.local", "user", "active", 25 },
            { "nopoints@quillora.local", "user", "active", 0 },
            { "lapsed@quillora.local", "user", "canceled", 5 },
            { "free@quillora.local", "user", "", 0 } };

        std::vector<UserRecord> accounts;
        std::set<std::string> made;
        for (const auto& p : plans)
        {
            // A record found in the store is taken as it stands, not reset to the plan, so points
            // or a role changed since then survive a restart.
            if (auto existing = store.userByEmail (p.email))
            {
                accounts.push_back (*existing);
                continue;
            }
            UserRecord u;
            u.email = p.email;
            u.role = p.role;
            u.subscription = p.subscription;
            u.points = p.points;
            u.password = u.role == "guest" ? guestPassword : Crypto::randomHex (8);
            // Without an id the account is missing from both the file and the result, and seeding
            // goes on with the next plan.
            if (auto id = store.createUser (u))
            {
                u.id = *id;
                made.insert (u.email);
                accounts.push_back (u);
            }
        }

        nlohmann::json list = nlohmann::json::array();
        for (const auto& u : accounts)
            list.push_back ({ { "email", u.email }, { "password", u.password }, { "role", u.role },
                { "subscription", u.subscription.empty() ? "none" : u.subscription }, { "points", u.points } });
        const std::string text = list.dump (2) + "\n";
        const std::string path = dataFolder + "/demo-accounts.json";
        const std::string temporary = path + ".part";
        // O_TRUNC empties a leftover .part file, and the rename after closing means readers of the
        // final path don't meet a list still being written.
        const int fd = ::open (temporary.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            [[maybe_unused]] auto n = ::write (fd, text.data(), text.size());
            ::close (fd);
            std::rename (temporary.c_str(), path.c_str());
        }
        // A password is shown once, on the start that made it; later starts point to the
        // owner-only file instead of printing it again.
        for (auto& u : accounts)
            if (! made.count (u.email))
                u.password.clear();
        return accounts;
    }

    std::string DemoAccounts::describe (const std::vector<UserRecord>& accounts)
    {
        std::string out = "Demo accounts (also in demo-accounts.json in the data folder):\n";
        for (const auto& u : accounts)
        {
            char line[256];
            std::snprintf (line, sizeof (line), "  %-28s %-18s %-6s subscription %-9s points %d\n", u.email.c_str(),
                u.password.empty() ? "(in the file)" : u.password.c_str(),
                u.role.c_str(), u.subscription.empty() ? "none" : u.subscription.c_str(), u.points);
            out += line;
        }
        return out;
    }

} // namespace qsv
