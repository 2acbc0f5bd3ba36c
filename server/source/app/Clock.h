/*
 * Supplies the current time in milliseconds since 1970 and its text form for replies.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace qsv
{

    inline int64_t nowMs()
    {
        // This is wall-clock time, so values can be stored and still compared after a restart, but
        // it jumps if the system clock is set.
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    }

    /** ISO-8601 UTC with milliseconds, e.g. 2026-12-13T09:00:00.000Z. */
    inline std::string isoTime (int64_t ms)
    {
        const std::time_t seconds = (std::time_t) (ms / 1000);
        std::tm tm {};
        gmtime_r (&seconds, &tm);
        char buffer[40];
        std::strftime (buffer, sizeof (buffer), "%Y-%m-%dT%H:%M:%S", &tm);
        char out[48];
        // strftime has no milliseconds, so they are appended here: 5 becomes ".005Z".
        std::snprintf (out, sizeof (out), "%s.%03dZ", buffer, (int) (ms % 1000));
        return out;
    }

} // namespace qsv
