#pragma once

#include <cstdint>
#include <ostream>

namespace qls::test
{
    /** What a stretch of code did that the audio thread must never do, by kind. */
    struct RealtimeCounts
    {
        uint64_t allocations = 0; ///< malloc, calloc, realloc, operator new
        uint64_t frees = 0;       ///< free (of a non-null pointer), operator delete
        uint64_t locks = 0;       ///< pthread_mutex_lock/trylock, pthread_rwlock_*
        uint64_t waits = 0;       ///< pthread_cond_wait/timedwait, sem_wait/timedwait, usleep, nanosleep
        uint64_t fileCalls = 0;   ///< open, open64, openat, fopen, write, fwrite

        uint64_t total() const noexcept { return allocations + frees + locks + waits + fileCalls; }

        bool operator== (const RealtimeCounts& other) const noexcept
        {
            return allocations == other.allocations && frees == other.frees && locks == other.locks
                && waits == other.waits && fileCalls == other.fileCalls;
        }

        bool operator!= (const RealtimeCounts& other) const noexcept { return ! operator== (other); }

        friend std::ostream& operator<< (std::ostream& out, const RealtimeCounts& c)
        {
            return out << "{ allocations " << c.allocations << ", frees " << c.frees << ", locks " << c.locks
                       << ", waits " << c.waits << ", file calls " << c.fileCalls << " }";
        }
    };

    //==============================================================================
    /** Counts, while it is alive, what the calling thread does that would break the audio thread's
        rules: heap allocations and frees (the C library's as well as operator new and delete, so
        JUCE's HeapBlock behind every AudioBuffer is seen), mutex and read-write locks, waits on
        condition variables and semaphores, sleeps, and file opens and writes. The audio-thread
        tests wrap the block callback in one and expect every count to stay zero.

        Other threads are never counted, and outside a counter's life the hooks cost one
        thread-local test per call.
    */
    class RealtimeCounter
    {
    public:
        RealtimeCounter();
        ~RealtimeCounter();

        RealtimeCounts counts() const;

        uint64_t allocations() const { return counts().allocations; }
        uint64_t frees() const { return counts().frees; }
        uint64_t locks() const { return counts().locks; }
        uint64_t waits() const { return counts().waits; }
        uint64_t fileCalls() const { return counts().fileCalls; }

        /** False in sanitizer builds: their runtimes intercept the C library's functions first, so
            only operator new and delete are seen there. */
        static bool countsCLibraryCalls();
    };
}
