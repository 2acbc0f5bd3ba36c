/*
 * Provokes one call at a time of the sort an audio thread must avoid and checks that
 * RealtimeCounter tallies it. A table pairs each action with the RealtimeCounts field it should
 * raise, and countedWhile runs the action under a counter built just for it. The last part turns
 * the question round: a second thread allocates while this one counts, and this thread's counts
 * must stay untouched.
 */
#include "support/RealtimeCounter.h"
#include "support/TestEnvironment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <semaphore.h>

using qls::test::RealtimeCounter;
using qls::test::RealtimeCounts;

namespace
{
    // The action arrives ready-made by reference, so building the std::function is not part of
    // what is counted.
    RealtimeCounts countedWhile (const std::function<void()>& action)
    {
        const RealtimeCounter counter;
        action();
        return counter.counts();
    }
}

// The audio-thread tests are only as good as the hook: each kind of call it must see, made the
// way JUCE and the standard library make it.
TEST (RealtimeCounter, SeesEveryKindOfCallTheAudioThreadMustNotMake)
{
    if (! RealtimeCounter::countsCLibraryCalls())
        GTEST_SKIP() << "the sanitizer runtime intercepts the C library before the hook";

    // Built outside any counter, so that set-up cannot satisfy a row by itself. Starting at 64
    // samples forces the growth to 4096 to allocate.
    juce::AudioBuffer<float> buffer (2, 64);
    auto doomed = std::make_unique<juce::AudioBuffer<float>> (2, 64);
    std::mutex mutex;
    std::shared_mutex sharedMutex;
    std::condition_variable condition;
    juce::CriticalSection criticalSection;
    juce::WaitableEvent event;
    sem_t semaphore;
    // A count of 1 lets the single sem_wait below return at once; a second one would block for
    // good.
    sem_init (&semaphore, 0, 1);
    const qls::test::TempHome home;
    const auto file = home.folder().getChildFile ("written.bin");

    struct Case
    {
        const char* name;
        std::function<void()> action;
        uint64_t RealtimeCounts::*kind;
    };

    const Case cases[] = {
        { "AudioBuffer::setSize to a larger size (HeapBlock's malloc)", [&]
            { buffer.setSize (2, 4096); },
            &RealtimeCounts::allocations },
        { "an AudioBuffer destroyed (HeapBlock's free)", [&]
            { doomed.reset(); },
            &RealtimeCounts::frees },
        { "std::mutex", [&]
            { const std::lock_guard<std::mutex> guard (mutex); },
            &RealtimeCounts::locks },
        { "juce::CriticalSection::tryEnter", [&]
            { if (criticalSection.tryEnter()) criticalSection.exit(); },
            &RealtimeCounts::locks },
        { "std::shared_mutex, shared", [&]
            { const std::shared_lock<std::shared_mutex> guard (sharedMutex); },
            &RealtimeCounts::locks },
        { "std::condition_variable::wait_for", [&]
            {
                // Nobody notifies, so the short timeout ends the wait. The guard also locks the
                // mutex, but this row looks only at waits.
                std::unique_lock<std::mutex> guard (mutex);
                condition.wait_for (guard, std::chrono::microseconds (10));
            },
            &RealtimeCounts::waits },
        { "juce::WaitableEvent::wait", [&]
            { event.wait (1); },
            &RealtimeCounts::waits },
        { "sem_wait", [&]
            { sem_wait (&semaphore); },
            &RealtimeCounts::waits },
        { "juce::Thread::sleep", []
            { juce::Thread::sleep (1); },
            &RealtimeCounts::waits },
        { "juce::FileOutputStream", [&]
            {
                // The stream opens, writes and closes within the action, as it goes out of scope
                // there.
                juce::FileOutputStream out (file);
                out.writeInt (1);
            },
            &RealtimeCounts::fileCalls },
    };

    // At least one, not exactly one: a library call may do several such things inside.
    for (const auto& c : cases)
        EXPECT_GE (countedWhile (c.action).*c.kind, 1u) << c.name;

    sem_destroy (&semaphore);

    // Another thread's calls are its own.
    std::atomic<bool> go { false };
    // Started before the counter exists, because creating a thread allocates on the creating
    // thread. It spins until `go`, which puts its buffer inside the counted stretch.
    std::thread other ([&go]
        {
            while (! go.load())
                std::this_thread::yield();
            juce::AudioBuffer<float> elsewhere (2, 4096); });
    RealtimeCounts counts;
    {
        const RealtimeCounter counter;
        go = true;
        // Joining before the counts are read guarantees that the other thread's allocation and
        // free have already happened. The expectation below also relies on join() not being
        // counted as a wait.
        other.join();
        counts = counter.counts();
    }
    EXPECT_EQ (counts, RealtimeCounts {});
}
