/*
 * Replaces operator new and delete and, outside sanitizer builds, the C library's allocation,
 * lock, wait, sleep and file functions with versions that add to a tally and then forward to the
 * real ones. A thread-local flag decides whether a call is tallied, so a counter affects just the
 * thread that creates it. The lock, wait and file hooks reach their targets through cached
 * look-ups, filled at start-up by a static object. The counter object holds no state: its
 * constructor clears the tally and raises the flag, and its destructor lowers it.
 */
#include "RealtimeCounter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

namespace
{
    // Thread-local and trivially initialised: in the executable they are read without a call, so
    // an uncounted hook costs one test of a flag.
    thread_local bool counting = false;
    // Belongs to the thread, not to a counter object, so a thread can use one counter at a time: a
    // second would clear the first one's tally, and its end would stop the counting for both.
    thread_local qls::test::RealtimeCounts counted;
}

// The sanitizer runtimes intercept the C library's allocation, lock, wait and file functions
// themselves; definitions of ours would clash with theirs, so there only operator new and delete
// are counted.
#if ! defined(QLS_SANITIZED)
//==============================================================================
// The allocator: definitions in the executable take the place of the C library's for every
// library in the process (glibc supports replacing it); they forward to glibc's own entry points,
// which call no hook and need no look-up.
extern "C"
{
    // glibc exports these names but its headers do not declare them.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    // The count goes up before the attempt, so a failed one is included. The increment itself
    // allocates nothing, so the hook cannot end up calling itself.
    void* malloc (size_t size) noexcept
    {
        if (counting)
            ++counted.allocations;

        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        if (counting)
            ++counted.allocations;

        return __libc_calloc (count, size);
    }

    // One call counts as one allocation and never as a free, even when glibc moves the block and
    // gives up the old one.
    void* realloc (void* p, size_t size) noexcept
    {
        if (counting)
            ++counted.allocations;

        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        // Freeing null does nothing, so it is left out of the tally.
        if (counting && p != nullptr)
            ++counted.frees;

        __libc_free (p);
    }
}

namespace
{
    // Goes straight to glibc, since a detour through the malloc hook would count each operator new
    // twice. A request for 0 bytes becomes 1, because operator new must not return null on
    // success, while malloc (0) may.
    void* rawAllocate (std::size_t size) { return __libc_malloc (size == 0 ? 1 : size); }
    void rawFree (void* p) { __libc_free (p); }

    //==============================================================================
    /** The C library's definition behind one of ours, looked up once. */
    template <typename Function>
    Function next (std::atomic<Function>& cache, const char* name, const char* version = nullptr)
    {
        // Two threads that both find the cache empty look up the same symbol and store the same
        // value, so no lock is needed; taking one here would lead back into the hooks.
        auto found = cache.load (std::memory_order_acquire);

        if (found == nullptr)
        {
            // RTLD_NEXT searches after the object that holds this code, so it finds the library's
            // function and not the hook, which would then call itself without end.
            auto* symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
            found = reinterpret_cast<Function> (symbol);
            cache.store (found, std::memory_order_release);
        }

        return found;
    }

    using MutexFunction = int (*) (pthread_mutex_t*);
    using RwlockFunction = int (*) (pthread_rwlock_t*);
    using RwlockTimedFunction = int (*) (pthread_rwlock_t*, const struct timespec*);
    using CondWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*);
    using CondTimedWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    using CondClockWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    using SemWaitFunction = int (*) (sem_t*);
    using SemTimedWaitFunction = int (*) (sem_t*, const struct timespec*);
    using UsleepFunction = int (*) (useconds_t);
    using NanosleepFunction = int (*) (const struct timespec*, struct timespec*);
    using OpenFunction = int (*) (const char*, int, ...);
    using OpenAtFunction = int (*) (int, const char*, int, ...);
    using FopenFunction = FILE* (*) (const char*, const char*);
    using WriteFunction = ssize_t (*) (int, const void*, size_t);
    using FwriteFunction = size_t (*) (const void*, size_t, size_t, FILE*);

    std::atomic<MutexFunction> realMutexLock, realMutexTrylock;
    std::atomic<RwlockFunction> realRdlock, realWrlock, realTryRdlock, realTryWrlock;
    std::atomic<RwlockTimedFunction> realTimedRdlock, realTimedWrlock;
    std::atomic<CondWaitFunction> realCondWait;
    std::atomic<CondTimedWaitFunction> realCondTimedWait;
    std::atomic<CondClockWaitFunction> realCondClockWait;
    std::atomic<SemWaitFunction> realSemWait;
    std::atomic<SemTimedWaitFunction> realSemTimedWait;
    std::atomic<UsleepFunction> realUsleep;
    std::atomic<NanosleepFunction> realNanosleep;
    std::atomic<OpenFunction> realOpen, realOpen64;
    std::atomic<OpenAtFunction> realOpenat;
    std::atomic<FopenFunction> realFopen;
    std::atomic<WriteFunction> realWrite;
    std::atomic<FwriteFunction> realFwrite;

    // glibc keeps an older pthread_cond_* beside the current one, and dlsym may hand out the older.
    constexpr const char* condVersion = "GLIBC_2.3.2";

    /** Looks every function up before the first counter, so that no look-up (which allocates)
        ever happens while a thread counts. */
    struct EagerLookUp
    {
        // Names and versions must match those in the hooks below, because the first look-up fills
        // the cache for good. A hook called before this object is constructed does its own
        // look-up.
        EagerLookUp()
        {
            next (realMutexLock, "pthread_mutex_lock");
            next (realMutexTrylock, "pthread_mutex_trylock");
            next (realRdlock, "pthread_rwlock_rdlock");
            next (realWrlock, "pthread_rwlock_wrlock");
            next (realTryRdlock, "pthread_rwlock_tryrdlock");
            next (realTryWrlock, "pthread_rwlock_trywrlock");
            next (realTimedRdlock, "pthread_rwlock_timedrdlock");
            next (realTimedWrlock, "pthread_rwlock_timedwrlock");
            next (realCondWait, "pthread_cond_wait", condVersion);
            next (realCondTimedWait, "pthread_cond_timedwait", condVersion);
            next (realCondClockWait, "pthread_cond_clockwait");
            next (realSemWait, "sem_wait");
            next (realSemTimedWait, "sem_timedwait");
            next (realUsleep, "usleep");
            next (realNanosleep, "nanosleep");
            next (realOpen, "open");
            next (realOpen64, "open64");
            next (realOpenat, "openat");
            next (realFopen, "fopen");
            next (realWrite, "write");
            next (realFwrite, "fwrite");
        }
    } eagerLookUp;

    // The hooks call this before they forward, so an attempt counts even if it then blocks, fails
    // or times out. A trylock counts too, whether or not it gets the lock.
    void countLock()
    {
        if (counting)
            ++counted.locks;
    }

    void countWait()
    {
        if (counting)
            ++counted.waits;
    }

    void countFileCall()
    {
        if (counting)
            ++counted.fileCalls;
    }

    /** The mode argument of open, present only when the flags create a file. */
    mode_t modeOf (int flags, va_list args)
    {
        // O_TMPFILE is made of several bits, O_DIRECTORY among them, so all of them must be
        // present: a plain O_DIRECTORY open creates nothing and gives 0 here. Reading an argument
        // the caller did not pass would be undefined.
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (args, int) : 0;
    }
}

//==============================================================================
// Every blocking lock, wait and sleep of JUCE and the standard library ends in one of these.
extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        countLock();
        return next (realMutexLock, "pthread_mutex_lock") (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        countLock();
        return next (realMutexTrylock, "pthread_mutex_trylock") (mutex);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        countLock();
        return next (realRdlock, "pthread_rwlock_rdlock") (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        countLock();
        return next (realWrlock, "pthread_rwlock_wrlock") (lock);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* lock)
    {
        countLock();
        return next (realTryRdlock, "pthread_rwlock_tryrdlock") (lock);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* lock)
    {
        countLock();
        return next (realTryWrlock, "pthread_rwlock_trywrlock") (lock);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* lock, const struct timespec* until)
    {
        countLock();
        return next (realTimedRdlock, "pthread_rwlock_timedrdlock") (lock, until);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* lock, const struct timespec* until)
    {
        countLock();
        return next (realTimedWrlock, "pthread_rwlock_timedwrlock") (lock, until);
    }

    // The version is named here as well as at start-up, since the older variant uses the
    // pthread_cond_t differently and must not be mixed with the current one.
    int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        countWait();
        return next (realCondWait, "pthread_cond_wait", condVersion) (condition, mutex);
    }

    int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
    {
        countWait();
        return next (realCondTimedWait, "pthread_cond_timedwait", condVersion) (condition, mutex, until);
    }

    int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const struct timespec* until)
    {
        countWait();
        return next (realCondClockWait, "pthread_cond_clockwait") (condition, mutex, clock, until);
    }

    // Counts one wait even when the semaphore is free and the call returns at once, since it could
    // have blocked.
    int sem_wait (sem_t* semaphore)
    {
        countWait();
        return next (realSemWait, "sem_wait") (semaphore);
    }

    int sem_timedwait (sem_t* semaphore, const struct timespec* until)
    {
        countWait();
        return next (realSemTimedWait, "sem_timedwait") (semaphore, until);
    }

    int usleep (useconds_t microseconds)
    {
        countWait();
        return next (realUsleep, "usleep") (microseconds);
    }

    int nanosleep (const struct timespec* duration, struct timespec* remaining)
    {
        countWait();
        return next (realNanosleep, "nanosleep") (duration, remaining);
    }

    //==============================================================================
    int open (const char* path, int flags, ...)
    {
        // Variable arguments cannot be passed on as they are, so the mode is taken out first and
        // handed over as an ordinary one. The real open ignores it when no file is created.
        va_list args;
        va_start (args, flags);
        const auto mode = modeOf (flags, args);
        va_end (args);

        countFileCall();
        return next (realOpen, "open") (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const auto mode = modeOf (flags, args);
        va_end (args);

        countFileCall();
        return next (realOpen64, "open64") (path, flags, mode);
    }

    int openat (int directory, const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const auto mode = modeOf (flags, args);
        va_end (args);

        countFileCall();
        return next (realOpenat, "openat") (directory, path, flags, mode);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        countFileCall();
        return next (realFopen, "fopen") (path, mode);
    }

    // Any descriptor counts, so writes to pipes, sockets and the terminal show up as file calls
    // too.
    ssize_t write (int descriptor, const void* data, size_t size)
    {
        countFileCall();
        return next (realWrite, "write") (descriptor, data, size);
    }

    size_t fwrite (const void* data, size_t size, size_t count, FILE* stream)
    {
        countFileCall();
        return next (realFwrite, "fwrite") (data, size, count, stream);
    }
}

#else
namespace
{
    // With no malloc hook in this branch, an operator new that ends in std::malloc still counts
    // once.
    void* rawAllocate (std::size_t size) { return std::malloc (size == 0 ? 1 : size); }
    void rawFree (void* p) { std::free (p); }
}
#endif

//==============================================================================
namespace
{
    // Serves the throwing forms of new; an attempt that ends in bad_alloc has already been
    // counted.
    void* allocate (std::size_t size)
    {
        if (counting)
            ++counted.allocations;

        if (auto* p = rawAllocate (size))
            return p;

        throw std::bad_alloc();
    }

    void* allocate (std::size_t size, const std::nothrow_t&) noexcept
    {
        if (counting)
            ++counted.allocations;

        return rawAllocate (size);
    }

    // Both versions of allocate draw on the same raw allocator, so one release serves all the
    // forms of delete below.
    void release (void* p) noexcept
    {
        if (counting && p != nullptr)
            ++counted.frees;

        rawFree (p);
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t& tag) noexcept { return allocate (size, tag); }
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return allocate (size, tag); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The size is not needed, as the allocator knows the length of its own blocks.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }

//==============================================================================
namespace qls::test
{
    // Starts from zero, so earlier work on the thread is not included. One operator new and its
    // delete under a fresh counter give allocations 1, frees 1 and total 2.
    RealtimeCounter::RealtimeCounter()
    {
        counted = {};
        counting = true;
    }

    // Must run on the thread that made the counter, because the flag it lowers is the calling
    // thread's.
    RealtimeCounter::~RealtimeCounter() { counting = false; }

    // Returns a copy of the calling thread's tally, so another thread would get its own figures
    // instead of this counter's. Counting goes on afterwards.
    RealtimeCounts RealtimeCounter::counts() const { return counted; }

    // Follows the same macro that leaves the hooks out, so a test can ask this before it expects
    // locks, waits or file calls to be seen.
    bool RealtimeCounter::countsCLibraryCalls()
    {
#if defined(QLS_SANITIZED)
        return false;
#else
        return true;
#endif
    }
}
