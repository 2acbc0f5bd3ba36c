/*
 * Checks the rule that decides whether a match may start, and the stored counters that the rule
 * reads. The first test feeds a table of users and counters to the refusal function with a fixed
 * "now", and compares the end of the message or expects an empty string. The second carries the
 * counters through settings, one match at a time, to show how the total and the count for the day
 * move. Both take their times from one fixed noon, so the result does not depend on when they run.
 */
#include "core/QlsSettings.h"
#include "matching/QlsMatchAllowance.h"

#include <gtest/gtest.h>

namespace
{
    QuilloraUserData userOf (bool guest, int subscription)
    {
        QuilloraUserData user;
        user.valid = true;
        user.isGuest = guest;
        user.subscription = subscription;
        return user;
    }

    // Noon, local time, on a fixed day: far from midnight on either side.
    const juce::int64 noon = juce::Time (2026, 5, 14, 12, 0, 0, 0, true).toMilliseconds();
    const juce::int64 hour = 3600000;
    // JUCE counts months from 0, so the noon above is 14 June. One day or 365 days earlier is
    // still near midday, and no 29 February lies in between, so the year-old case gets the same
    // day-of-year number.
    const juce::int64 day = 24 * hour;
}

TEST (MatchAllowance, Rules)
{
    struct Case
    {
        const char* name;
        bool guest;
        int subscription;
        int count;
        juce::int64 sinceLastMatch;
        int dayCount;        // further matches on the last match's day
        const char* refusal; // the end of the refusal, or null when the match may start
    };

    const char* const guestsOneMinute = "free matches for guests. Log in with your free account to keep matching, or try again in 1 minute.";
    const char* const todaysOneMinute = "today's 32 matches. Subscribe for unlimited matching, or try again in 1 minute.";

    // The wait is 20 minutes (1200000 ms) from the last match, shown in minutes rounded up: after
    // 60000 ms, 1140000 are left, which is 19 minutes, while a single millisecond left reads as 1
    // minute.
    const Case cases[] = {
        { "guest with free matches left", true, 0, 9, 1, 0, nullptr },
        { "guest, free matches used, 1199999 ms since the last", true, 0, 11, 1199999, 0, guestsOneMinute },
        { "guest, free matches used, 1200000 ms since the last", true, 0, 11, 1200000, 0, nullptr },
        { "guest, exactly ten used, a minute since the last", true, 0, 10, 60000, 0, "try again in 19 minutes." },
        { "non-subscriber, 32 matches today, just now", false, 0, 200, 1, 31, "try again in 20 minutes." },
        { "non-subscriber, 32 matches today, 1199999 ms since the last", false, 0, 200, 1199999, 31, todaysOneMinute },
        { "non-subscriber, 32 matches today, 1200000 ms since the last", false, 0, 200, 1200000, 31, nullptr },
        { "non-subscriber, 32 matches today, two hours since the last", false, 0, 200, 2 * hour, 31, nullptr },
        { "non-subscriber, 31 matches today", false, 0, 200, 1, 30, nullptr },
        { "lapsed subscriber, 32 matches today", false, 2, 200, 1, 31, "try again in 20 minutes." },
        { "non-subscriber, 32 matches yesterday", false, 0, 200, day, 31, nullptr },
        { "non-subscriber, 32 matches on this day a year ago", false, 0, 200, 365 * day, 31, nullptr },
        { "guest with free matches left, 32 matches today", true, 0, 5, 1199999, 31, todaysOneMinute },
        { "guest waiting long enough, 32 matches today", true, 0, 40, 1200000, 31, nullptr },
        { "subscriber", false, 1, 5000, 1, 500, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QlsMatchCounters counters;
        counters.count = c.count;
        counters.lastMatchMs = noon - c.sinceLastMatch;
        // Taken from the last match, not from noon, so that yesterday's matches carry yesterday's
        // day number.
        counters.day = juce::Time (counters.lastMatchMs).getDayOfYear();
        counters.dayCount = c.dayCount;

        const auto refusal = QlsMatchAllowance::refusal (userOf (c.guest, c.subscription), counters, noon);

        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (refusal.isEmpty()) << refusal;
        }
        else
        {
            EXPECT_TRUE (refusal.endsWith (c.refusal)) << refusal;
        }
    }
}

TEST (MatchAllowance, CountersFollowTheLocalDay)
{
    juce::TemporaryFile file (".settings");
    QlsSettings settings (file.getFile());

    auto counters = QlsMatchCounters::read (settings);
    EXPECT_EQ (counters.count, 0);
    EXPECT_EQ (counters.day, -1);

    // First match of a day stores 0; each further one that day adds 1; the next day starts again.
    const juce::int64 times[] = { noon, noon + hour, noon + 2 * hour, noon + day, noon + day + 1 };
    // The day count drops to 0 at the next noon, while the total runs on from 1 to 5.
    const int expectedDayCounts[] = { 0, 1, 2, 0, 1 };

    for (size_t i = 0; i < std::size (times); ++i)
    {
        // Reading from settings on each pass makes every step depend on what the previous one
        // wrote.
        QlsMatchCounters::read (settings).afterMatchAt (times[i]).write (settings);
        counters = QlsMatchCounters::read (settings);
        EXPECT_EQ (counters.count, (int) i + 1);
        EXPECT_EQ (counters.dayCount, expectedDayCounts[i]) << i;
        EXPECT_EQ (counters.day, juce::Time (times[i]).getDayOfYear());
        EXPECT_EQ (counters.lastMatchMs, times[i]);
    }

    EXPECT_EQ (settings.getValue ("ulm"), juce::String (noon + day + 1));
}
