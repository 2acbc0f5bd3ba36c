/*
 * Checks how RateLimitedCallback spreads its calls by counting them while the message loop is run
 * by hand. A trigger calls at once when the timer is idle and otherwise waits for the interval's
 * end. Marks are noticed only while watching is on. Waits on a false condition just let time pass,
 * to prove that no further call comes.
 */
#include "core/RateLimitedCallback.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (RateLimitedCallback, CallsAtOnceThenOnceMoreAtTheEndOfTheInterval)
{
    int calls = 0;
    RateLimitedCallback callback ([&]
        { ++calls; },
        100);

    callback.trigger();
    qls::test::drainMessageLoop();
    EXPECT_EQ (calls, 1);

    // Triggers within the interval collapse into one call when the timer fires; then nothing.
    for (int i = 0; i < 9; ++i)
        callback.trigger();
    qls::test::drainMessageLoop();
    EXPECT_EQ (calls, 1);

    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return calls == 2; }));
    qls::test::runMessageLoopUntil ([]
        { return false; },
        300);
    EXPECT_EQ (calls, 2);

    // With the timer stopped, the next trigger calls at once again.
    callback.trigger();
    qls::test::drainMessageLoop();
    EXPECT_EQ (calls, 3);
}

TEST (RateLimitedCallback, MarksFromTheAudioThreadAreSeenWhileWatching)
{
    int calls = 0;
    RateLimitedCallback callback ([&]
        { ++calls; },
        20);

    callback.markPending();
    qls::test::runMessageLoopUntil ([]
        { return false; },
        100);
    // The mark outlives this wait: once watching starts, it gives the first call without another
    // mark.
    EXPECT_EQ (calls, 0);

    callback.setWatching (true);
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return calls == 1; }));

    for (int i = 0; i < 3; ++i)
    {
        callback.markPending();
        ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
            { return calls == 2 + i; }));
    }

    callback.cancel();
    callback.markPending();
    callback.trigger();
    qls::test::runMessageLoopUntil ([]
        { return false; },
        100);
    // One call from the early mark and three from the loop; after cancel() neither a mark nor a
    // trigger adds any.
    EXPECT_EQ (calls, 4);
}
