#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qsv
{

    /** At most `limit` events per key in any `windowMs`, over a sliding window. Kept in
        memory for at most `maxKeys` keys: past that, keys whose events are all older than
        the window are forgotten, and should every key still be live, the table starts
        over (a restart forgives everyone too). Any thread. */
    class RateLimit
    {
    public:
        RateLimit (int limit, int64_t windowMs, size_t maxKeys = 10000);

        /** Counts an event for `key` and returns 0 when it is within the allowance; else
            the milliseconds until the key may have another, and nothing is counted. */
        int64_t take (const std::string& key, int64_t nowMs);

    private:
        const int limit;
        const int64_t windowMs;
        const size_t maxKeys;
        std::mutex lock; // guards events
        std::unordered_map<std::string, std::deque<int64_t>> events;
    };

} // namespace qsv
