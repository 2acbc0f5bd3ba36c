#pragma once

#include <cstdint>

namespace qls::test
{
    /** Counts heap allocations and mutex locks made by the calling thread while it is alive.
        The audio-thread tests wrap the block callback in one: both counts must stay zero. */
    class RealtimeCounter
    {
    public:
        RealtimeCounter();
        ~RealtimeCounter();

        uint64_t allocations() const;
        uint64_t locks() const;

        /** False where the hook cannot see locks (sanitizer builds intercept them first). */
        static bool countsLocks();
    };
}
