/*
 * Keeps each key's recent event times oldest first and admits a new event while fewer than the
 * limit lie inside the window.
 */
#include "RateLimit.h"

#include <algorithm>

namespace qsv
{

    RateLimit::RateLimit (int l, int64_t window, size_t keys)
        : limit (std::max (1, l)),
          windowMs (std::max<int64_t> (1, window)),
          maxKeys (std::max<size_t> (1, keys))
    {
    }

    int64_t RateLimit::take (const std::string& key, int64_t nowMs)
    {
        std::lock_guard<std::mutex> g (lock);
        // A key already in the table adds no entry, so it skips the sweep.
        if (events.size() >= maxKeys && events.find (key) == events.end())
        {
            for (auto it = events.begin(); it != events.end();)
                it = it->second.empty() || nowMs - it->second.back() >= windowMs ? events.erase (it) : std::next (it);
            if (events.size() >= maxKeys)
                events.clear();
        }
        auto& times = events[key];
        while (! times.empty() && nowMs - times.front() >= windowMs)
            times.pop_front();
        // With limit 1, a 1000 ms window and an event at 200, a call at 900 returns 300.
        if ((int) times.size() >= limit)
            return std::max<int64_t> (1, times.front() + windowMs - nowMs);
        times.push_back (nowMs);
        return 0;
    }

} // namespace qsv
