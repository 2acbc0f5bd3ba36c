#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qsv
{

    /** Slows down password guessing. Failed logins are counted per account and per
        client address; once an account has `freeFailures` of them (an address four
        times as many, as one address may serve several people), further attempts are
        refused without looking at the password for a lock-out that starts at
        `firstLockoutMs` and doubles with each failure made after one ends, up to
        `maxLockoutMs`. A login that succeeds clears its account's count; failures
        are forgotten after a quiet day. Kept in memory: a restart forgives everyone,
        which a local service can afford. Any thread. */
    class LoginThrottle
    {
    public:
        struct Settings
        {
            int freeFailures = 5;
            int64_t firstLockoutMs = 1000;
            int64_t maxLockoutMs = 5 * 60 * 1000;
        };

        explicit LoginThrottle (Settings settings);

        /** Milliseconds until an attempt for this account from this address may be
            checked; 0 when it may be now. */
        int64_t waitMs (const std::string& account, const std::string& address, int64_t nowMs);

        void failed (const std::string& account, const std::string& address, int64_t nowMs);
        void succeeded (const std::string& account);

        static constexpr int addressFactor = 4;
        static constexpr int64_t forgetAfterMs = 24LL * 3600 * 1000;
        static constexpr size_t maxEntries = 10000;

    private:
        struct Entry
        {
            int failures = 0;
            int64_t lockedUntil = 0;
            int64_t lastFailure = 0;
        };

        void count (const std::string& key, int freeFailures, int64_t nowMs);
        void prune (int64_t nowMs);

        Settings settings;
        std::mutex lock; // guards entries
        std::map<std::string, Entry> entries;
    };

} // namespace qsv
