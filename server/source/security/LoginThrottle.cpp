#include "LoginThrottle.h"

#include <algorithm>

namespace qsv
{

    namespace
    {
        // Accounts and addresses share one table; the prefixes keep them apart.
        std::string accountKey (const std::string& account) { return "a:" + account; }
        std::string addressKey (const std::string& address) { return "c:" + address; }
    } // namespace

    LoginThrottle::LoginThrottle (Settings s)
        : settings (s)
    {
    }

    int64_t LoginThrottle::waitMs (const std::string& account, const std::string& address, int64_t nowMs)
    {
        std::lock_guard<std::mutex> g (lock);
        int64_t until = 0;
        for (const auto& key : { accountKey (account), addressKey (address) })
            if (const auto it = entries.find (key); it != entries.end())
                until = std::max (until, it->second.lockedUntil);
        return std::max<int64_t> (0, until - nowMs);
    }

    void LoginThrottle::failed (const std::string& account, const std::string& address, int64_t nowMs)
    {
        std::lock_guard<std::mutex> g (lock);
        if (entries.size() >= maxEntries)
            prune (nowMs);
        count (accountKey (account), settings.freeFailures, nowMs);
        count (addressKey (address), settings.freeFailures * addressFactor, nowMs);
    }

    void LoginThrottle::succeeded (const std::string& account)
    {
        // Only the account's count: an address's would let anyone who knows one
        // password (the guest's is public) wipe out the record of their guesses.
        std::lock_guard<std::mutex> g (lock);
        entries.erase (accountKey (account));
    }

    void LoginThrottle::count (const std::string& key, int freeFailures, int64_t nowMs)
    {
        auto& e = entries[key];
        if (e.failures > 0 && nowMs - e.lastFailure > forgetAfterMs)
            e = Entry {};
        e.failures += 1;
        e.lastFailure = nowMs;
        const int beyond = e.failures - freeFailures;
        if (beyond < 0)
            return;
        int64_t lockout = settings.firstLockoutMs;
        for (int i = 0; i < beyond && lockout < settings.maxLockoutMs; ++i)
            lockout *= 2;
        e.lockedUntil = nowMs + std::min (lockout, settings.maxLockoutMs);
    }

    void LoginThrottle::prune (int64_t nowMs)
    {
        // Whoever sprays guesses at made-up accounts must not grow this table without
        // bound: forget entries that lock nothing, then (should that not be enough)
        // all but the locked ones.
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.lockedUntil <= nowMs && nowMs - it->second.lastFailure > settings.maxLockoutMs ? entries.erase (it) : std::next (it);
        if (entries.size() >= maxEntries)
            for (auto it = entries.begin(); it != entries.end();)
                it = it->second.lockedUntil <= nowMs ? entries.erase (it) : std::next (it);
    }

} // namespace qsv
