/*
 * Keeps the match counters in the settings and decides from them whether another match may start.
 * The matcher reads them and asks for a refusal before a match, then stores the result of
 * afterMatchAt once new data is published. Failed matches therefore cost nothing.
 */
#include "QlsMatchAllowance.h"

#include "core/QlsSettings.h"

QlsMatchCounters QlsMatchCounters::read (QlsSettings& settings)
{
    QlsMatchCounters counters;
    counters.lastMatchMs = settings.getValue ("ulm", "0").getLargeIntValue();
    counters.count = settings.getIntValue ("umc", 0);
    // The default -1 equals no day of the year, so a machine without stored counters has no last
    // match today.
    counters.day = settings.getIntValue ("ulmd", -1);
    counters.dayCount = settings.getIntValue ("udmc", 0);
    return counters;
}

void QlsMatchCounters::write (QlsSettings& settings) const
{
    settings.setValue ("ulm", juce::String (lastMatchMs));
    settings.setValue ("umc", count);
    settings.setValue ("ulmd", day);
    settings.setValue ("udmc", dayCount);
}

bool QlsMatchCounters::lastMatchWasOnDayOf (juce::int64 nowMs) const
{
    const juce::Time now (nowMs);
    return day == now.getDayOfYear() && juce::Time (lastMatchMs).getYear() == now.getYear();
}

QlsMatchCounters QlsMatchCounters::afterMatchAt (juce::int64 nowMs) const
{
    auto next = *this;
    const auto sameDay = lastMatchWasOnDayOf (nowMs);
    next.lastMatchMs = nowMs;
    next.count = count + 1;
    next.day = juce::Time (nowMs).getDayOfYear();
    next.dayCount = sameDay ? dayCount + 1 : 0;
    return next;
}

//==============================================================================
namespace
{
    /** Whole minutes, rounded up, until waitMs have passed since the last match. */
    juce::String minutesLeft (juce::int64 waited)
    {
        // Adding 59999 before the division rounds up: 1 ms left gives 60000 / 60000 = 1 minute,
        // and the full wait gives 20.
        const auto minutes = (int) ((QlsMatchAllowance::waitMs - waited + 59999) / 60000);
        return juce::String (minutes) + (minutes == 1 ? " minute." : " minutes.");
    }
}

juce::String QlsMatchAllowance::refusal (const QuilloraUserData& user, const QlsMatchCounters& counters, juce::int64 nowMs)
{
    const auto waited = nowMs - counters.lastMatchMs;

    // Tested first, so a long enough wait lifts both limits whatever the counts are.
    if (waited >= waitMs)
        return {};

    if (user.isGuest && counters.count >= guestFreeMatches)
        return "You have used the free matches for guests. Log in with your free account to keep matching, or try again in "
            + minutesLeft (waited);

    // dayCount leaves out the day's first match, hence the + 1: after 32 matches it is 31, and the
    // next one is refused.
    if (user.subscription != QuilloraUserData::active && counters.lastMatchWasOnDayOf (nowMs) && counters.dayCount + 1 >= dailyMatches)
        return "You have used today's " + juce::String (dailyMatches) + " matches. Subscribe for unlimited matching, or try again in "
            + minutesLeft (waited);

    return {};
}
