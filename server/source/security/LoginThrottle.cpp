#include "LoginThrottle.h"

#include <algorithm>

namespace qsv
{

    namespace
    {
        // Pairs, accounts and addresses share one table; the prefixes keep them apart. An
        // address holds no line end, so the pair's key is unambiguous.
        std::string pairKey (const LoginThrottle::Attempt& a) { return "p:" + a.address + "\n" + a.account; }
        std::string accountKey (const LoginThrottle::Attempt& a) { return "a:" + a.account; }
        std::string addressKey (const LoginThrottle::Attempt& a) { return "c:" + a.address; }
    } // namespace

    LoginThrottle::LoginThrottle (Settings s)
        : settings (s)
    {
    }

    int64_t LoginThrottle::lockedUntil (const std::string& key) const
    {
        const auto it = entries.find (key);
        return it != entries.end() ? it->second.lockedUntil : 0;
    }

    bool LoginThrottle::known (const std::string& pair, int64_t nowMs) const
    {
        const auto it = successes.find (pair);
        return it != successes.end() && nowMs - it->second <= forgetAfterMs;
    }

    int64_t LoginThrottle::waitMs (const Attempt& attempt, int64_t nowMs)
    {
        if (attempt.guest)
            return 0;
        std::lock_guard<std::mutex> g (lock);
        const std::string pair = pairKey (attempt);
        int64_t until = lockedUntil (pair);
        if (! known (pair, nowMs))
            until = std::max ({ until, lockedUntil (accountKey (attempt)), lockedUntil (addressKey (attempt)) });
        return std::max<int64_t> (0, until - nowMs);
    }

    void LoginThrottle::failed (const Attempt& attempt, int64_t nowMs)
    {
        if (attempt.guest)
            return;
        std::lock_guard<std::mutex> g (lock);
        if (entries.size() >= maxEntries)
            prune (nowMs);
        // The pair is counted even for an account that does not exist, so that a guesser
        // cannot tell one from the other by when the refusals start.
        count (pairKey (attempt), settings.freeFailures, nowMs);
        if (! attempt.accountExists)
            return;
        count (accountKey (attempt), settings.freeFailures * widerFactor, nowMs);
        count (addressKey (attempt), settings.freeFailures * widerFactor, nowMs);
    }

    void LoginThrottle::succeeded (const Attempt& attempt, int64_t nowMs)
    {
        if (attempt.guest)
            return;
        // Not the address's count: that would let anyone who knows one password wipe out
        // the record of their guesses at the others.
        std::lock_guard<std::mutex> g (lock);
        entries.erase (pairKey (attempt));
        entries.erase (accountKey (attempt));
        if (successes.size() >= maxEntries)
        {
            for (auto it = successes.begin(); it != successes.end();)
                it = nowMs - it->second > forgetAfterMs ? successes.erase (it) : std::next (it);
            if (successes.size() >= maxEntries)
                successes.clear();
        }
        successes[pairKey (attempt)] = nowMs;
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
