/*
 * Drives QlsAsync into a full, cancelled, recycled or closing state with jobs that the tests
 * themselves hold open, and checks what it returns and logs. The tests pump the message loop until
 * a counter or the pool's job count shows the state they need, and only then act on it. Objects
 * that jobs refer to are declared before the pool, so that they outlive it. Gate blocks plain
 * lambda jobs, while RecycledJob forces two jobs to share one address.
 */
#include "service/QlsAsync.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstddef>

using namespace qls::test;

namespace
{
    /** A job that ignores the exit signal until it is released. */
    struct Gate
    {
        // Manual reset: one signal lets go of every waiting job and of those that reach the wait
        // later.
        juce::WaitableEvent open { true };
        std::atomic<int> running { 0 };

        // The job keeps a pointer to this gate, so the gate must outlive any pool that runs it.
        std::function<void()> job()
        {
            return [this]
            {
                ++running;
                // The ten-second limit keeps a failed test from blocking a pool thread for good.
                open.wait (10000);
                --running;
            };
        }
    };
}

TEST (QlsAsync, LogsAddedUntilMoreJobsThanThreadsArePresent)
{
    CapturingLogger log;
    Gate gate;
    {
        // The pool has a scope of its own so that the last check also covers what its destruction
        // logs.
        QlsAsync pool;

        for (int i = 0; i < 6; ++i)
            pool.addJob ("stuck " + juce::String (i), gate.job());

        // Six jobs went in and five run, so the sixth is waiting in the queue.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return gate.running == 5; }));
        // The sixth job, named "stuck 5", found five present and was still logged as added
        // although it has to wait. The seventh finds six and gets the other message.
        EXPECT_EQ (log.count ("Async task added: stuck 5"), 1) << "5 jobs present: still called added";

        pool.addJob ("seventh", [] {});
        EXPECT_EQ (log.count ("Pool full, async task queued: seventh"), 1);

        gate.open.signal();
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return pool.getNumJobs() == 0; }));
    }
    EXPECT_EQ (log.count ("STILL running"), 0);
}

TEST (QlsAsync, CancelsWaitingFinishedAndStuckJobs)
{
    CapturingLogger log;
    Gate gate;
    QlsAsync pool;

    std::vector<QlsAsyncJobHandle> stuck;
    for (int i = 0; i < 5; ++i)
        stuck.push_back (pool.addJob ("stuck", gate.job()));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return gate.running == 5; }));

    std::atomic<bool> waitingRan { false };
    // With five blocked jobs ahead of it this one cannot start, so cancelling removes it from the
    // queue at once.
    const auto waiting = pool.addJob ("waiting", [&]
        { waitingRan = true; });
    EXPECT_TRUE (pool.cancelJob (waiting));
    EXPECT_EQ (log.count ("Cancelled Task waiting"), 1);

    const auto start = juce::Time::getMillisecondCounter();
    // A running job that does not react makes cancelJob wait and then give up. The lower time
    // bound shows that it did wait instead of failing straight away.
    EXPECT_FALSE (pool.cancelJob (stuck[0]));
    const auto waited = juce::Time::getMillisecondCounter() - start;
    EXPECT_GE (waited, 190u);
    EXPECT_EQ (log.count ("Could not stop task in time: stuck"), 1);

    gate.open.signal();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return pool.getNumJobs() == 0; }));
    // Checked only after the pool has emptied, when a job left in the queue by mistake would have
    // had its turn.
    EXPECT_FALSE (waitingRan.load());

    // A job that has already ended counts as cancelled, as does the empty handle below. The count
    // is 1 because the failed attempt on stuck[0] logged a different line.
    EXPECT_TRUE (pool.cancelJob (stuck[1]));
    EXPECT_EQ (log.count ("Cancelled Task stuck"), 1);
    EXPECT_TRUE (pool.cancelJob ({}));
}

namespace
{
    /** A job that is always made at the same address, as the allocator may make a new job where
        a finished one was. It runs until released and notes whether it was asked to exit. */
    struct RecycledJob : public juce::ThreadPoolJob
    {
        RecycledJob()
            : juce::ThreadPoolJob ("recycled")
        {
        }

        JobStatus runJob() override
        {
            started.signal();

            // The wait returns true once released; until then the exit flag is polled about every
            // millisecond. A request to exit is only noted, so the job stays in place for the test
            // to inspect.
            while (! release.wait (1))
                if (shouldExit())
                    askedToExit = true;

            return jobHasFinished;
        }

        // Hands out the same static slot for each job. The exchange reports a second job made
        // before the first was deleted, which would otherwise overwrite a live object.
        static void* operator new (std::size_t size)
        {
            EXPECT_LE (size, sizeof (slot));
            EXPECT_FALSE (slotTaken.exchange (true)) << "one job at a time in the slot";
            return &slot;
        }

        // Runs after the destructor, so a cleared flag means that the old job is completely gone.
        static void operator delete (void*) noexcept { slotTaken = false; }

        static void* address() { return &slot; }

        juce::WaitableEvent started, release;
        std::atomic<bool> askedToExit { false };

        // Aligned for any ordinary type, because a job object is built directly in these bytes.
        alignas (std::max_align_t) static inline unsigned char slot[4096];
        static inline std::atomic<bool> slotTaken { false };
    };
}

// The handle of a finished job names that job only: neither the job now running at its address
// nor one waiting there is cancelled through it, and the pool does not claim to hold it.
TEST (QlsAsync, AFinishedJobsHandleCancelsNothingWhateverNowLivesAtItsAddress)
{
    // Covers both places where a new job can be: on a thread, or in the queue behind enough
    // blockers to occupy all the threads.
    for (const bool newJobRuns : { true, false })
    {
        SCOPED_TRACE (newJobRuns ? "the new job runs" : "the new job waits");
        CapturingLogger log;
        Gate gate;
        QlsAsync pool;

        auto* first = new RecycledJob();
        // Signalled before the job starts; the event holds the signal until the job's wait takes
        // it, so this job ends at once.
        first->release.signal();
        // The last argument gives the job to the pool, which deletes it when it is done and so
        // frees the slot.
        const auto finished = pool.addJob (first, "first", true);
        // An empty pool is not enough: the slot must be free too before the next job is made in
        // it.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return pool.getNumJobs() == 0 && ! RecycledJob::slotTaken; }));

        std::vector<QlsAsyncJobHandle> blockers;
        if (! newJobRuns)
        {
            for (int i = 0; i < QlsAsync::numThreads; ++i)
                blockers.push_back (pool.addJob ("blocker", gate.job()));
            ASSERT_TRUE (runMessageLoopUntil ([&]
                { return gate.running == QlsAsync::numThreads; }));
        }

        auto* second = new RecycledJob();
        ASSERT_EQ ((void*) second, RecycledJob::address());
        ASSERT_EQ ((void*) second, (void*) finished.job) << "the new job took the finished one's address";
        const auto current = pool.addJob (second, "second", true);
        if (newJobRuns)
        {
            ASSERT_TRUE (second->started.wait (5000));
        }

        EXPECT_FALSE (pool.holds (finished));
        EXPECT_TRUE (pool.cancelJob (finished));
        // Fatal on failure, because a job taken out of the queue may have been deleted and the
        // next line reads it.
        ASSERT_TRUE (pool.holds (current)) << "the new job was taken out of the queue";
        EXPECT_FALSE (second->askedToExit);

        // Still there and untouched: it runs to its end once let go.
        gate.open.signal();
        if (! newJobRuns)
        {
            ASSERT_TRUE (second->started.wait (5000));
        }
        // Must be read before the release, after which the pool may delete the job at any moment.
        EXPECT_FALSE (second->askedToExit);
        second->release.signal();
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return pool.getNumJobs() == 0; }));
        EXPECT_FALSE (pool.holds (current));
    }
}

TEST (QlsAsync, FollowUpGetsTheWorkValueOnTheMessageThreadAfterTheWork)
{
    QlsAsync pool;
    std::atomic<bool> workDone { false };
    // Starts as true so that the check below fails unless the work really ran and cleared it.
    std::atomic<bool> workOnMessageThread { true };
    // Plain variables are enough for what the follow-up writes, since it runs on the thread that
    // reads them; the work's own flags cross threads and are atomic.
    int calls = 0;
    bool received = false, onMessageThread = false, afterWork = false;

    pool.addJob (
        "follow", [&]
        {
            workOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            workDone = true;
            return true; },
        [&] (bool value)
        {
            ++calls;
            received = value;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            afterWork = workDone.load();
        });

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return calls > 0; }));
    EXPECT_TRUE (received);
    EXPECT_TRUE (onMessageThread);
    EXPECT_TRUE (afterWork);
    EXPECT_FALSE (workOnMessageThread.load());

    // A false result is delivered as well: the follow-up is called with the value, not only on
    // success.
    pool.addJob (
        "false", []
        { return false; },
        [&] (bool value)
        { received = value; ++calls; });
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return calls > 1; }));
    EXPECT_FALSE (received);
    // Gives a follow-up posted twice the chance to arrive before the count is checked.
    drainMessageLoop();
    EXPECT_EQ (calls, 2);
}

TEST (QlsAsync, ShutdownRefusesNewJobsAndNamesStragglers)
{
    CapturingLogger log;
    std::atomic<bool> release { false };
    {
        QlsAsync pool;
        // Two jobs that ignore the exit signal for about 3 s: past both shut-down waits.
        for (const auto* name : { "first", "second" })
            pool.addJob (name, [&release]
                {
                    for (int i = 0; i < 300 && ! release; ++i)
                        juce::Thread::sleep (10); });
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return pool.getNumJobs() == 2 && log.count ("Async task added: second") == 1; }));
        juce::Thread::sleep (50);

        pool.shutdown();
        EXPECT_TRUE (pool.isShuttingDown());

        // Counted after the shut-down has written its own lines, so that any growth comes from the
        // refused job.
        const auto lines = log.lines().size();
        std::atomic<bool> ran { false };
        const auto refused = pool.addJob ("late", [&ran]
            { ran = true; });
        EXPECT_EQ (refused.name, "Empty Task");
        EXPECT_EQ (refused.job, nullptr);
        EXPECT_TRUE (pool.cancelJob (refused));
        EXPECT_EQ (log.lines().size(), lines) << "a refused job logs nothing";
        EXPECT_FALSE (ran.load());
    }

    const auto lines = log.lines();
    const auto index = [&lines] (const juce::String& text)
    { return lines.indexOf (text); };
    // These two checks support the order checks below: indexOf gives -1 for a line that is absent,
    // and any line found would compare as later than that.
    EXPECT_GE (index ("Job Running / Queued after shutdown timer first"), 0);
    EXPECT_GE (index ("Job Running / Queued after shutdown timer second"), 0);
    EXPECT_GT (index ("2 jobs STILL running at cold shutdown."), index ("Job Running / Queued after shutdown timer second"));
    EXPECT_GT (index ("Job: first"), index ("2 jobs STILL running at cold shutdown."));
    EXPECT_GT (index ("Job: second"), index ("2 jobs STILL running at cold shutdown."));
}
