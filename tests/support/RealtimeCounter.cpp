#include "RealtimeCounter.h"

#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

namespace
{
    thread_local bool counting = false;
    thread_local uint64_t allocationCount = 0;
    thread_local uint64_t lockCount = 0;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocationCount;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

#if ! defined(QLS_SANITIZED)
// Every blocking lock in JUCE and the standard library ends in pthread_mutex_lock; this
// definition wins over libc's and forwards to it.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (counting)
        ++lockCount;

    return real (mutex);
}
#endif

namespace qls::test
{
    RealtimeCounter::RealtimeCounter()
    {
        allocationCount = 0;
        lockCount = 0;
        counting = true;
    }

    RealtimeCounter::~RealtimeCounter() { counting = false; }

    uint64_t RealtimeCounter::allocations() const { return allocationCount; }
    uint64_t RealtimeCounter::locks() const { return lockCount; }

    bool RealtimeCounter::countsLocks()
    {
#if defined(QLS_SANITIZED)
        return false;
#else
        return true;
#endif
    }
}
