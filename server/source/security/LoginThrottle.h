#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qsv
{

    /** Slows down password guessing without letting guesses lock out the accounts they
        do not know.

        Failed logins are counted three ways. Per account and client address together:
        after `freeFailures` of them that pair is locked out. Per account, from whatever
        address: after four times as many (guesses spread over many addresses), the account
        is locked out. Per client address, at accounts that exist: after four times as many
        (one guess at each of many accounts), the address is locked out. A lock-out starts
        at `firstLockoutMs` and doubles with each failure made after one ends, up to
        `maxLockoutMs`; while it lasts attempts are refused without looking at the password.

        Every plug-in on a machine reaches the service from one address, so the wider two
        locks spare the pairs of account and address that have logged in successfully
        within a day: the owner of an account keeps signing in from where they did before
        while someone guesses at it, or at others, from elsewhere or from the same address
        (there the pair's own lock still slows the guesser). Guesses at accounts that do
        not exist lock nothing but their own pair, and the shared guest account, whose
        password every plug-in knows, is never counted or locked.

        A login that succeeds clears the counts of its pair and its account. Failures are
        forgotten after a quiet day. Kept in memory, bounded: a restart forgives everyone,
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

        /** One login attempt: the account as typed (lower case), the client's address, and
            what the store knows of the account. */
        struct Attempt
        {
            std::string account;
            std::string address;
            bool accountExists = false;
            bool guest = false;
        };

        explicit LoginThrottle (Settings settings);

        /** Milliseconds until this attempt may be checked; 0 when it may be now. */
        int64_t waitMs (const Attempt& attempt, int64_t nowMs);

        void failed (const Attempt& attempt, int64_t nowMs);
        void succeeded (const Attempt& attempt, int64_t nowMs);

        static constexpr int widerFactor = 4;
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
        bool known (const std::string& pair, int64_t nowMs) const;
        int64_t lockedUntil (const std::string& key) const;

        Settings settings;
        std::mutex lock; // guards entries and successes
        std::map<std::string, Entry> entries;
        std::map<std::string, int64_t> successes; // pair -> time of its last successful login
    };

} // namespace qsv
