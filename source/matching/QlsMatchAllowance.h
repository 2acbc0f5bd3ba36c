#pragma once

#include "service/QlsServiceRecords.h"

class QlsSettings;

//==============================================================================
/** The match counters of this machine, as the settings keep them: "ulm" (time of the last
    successful match, ms since 1970), "umc" (successful matches, never reset), "ulmd" (local day of
    the year of the last one) and "udmc" (further matches on that day). */
struct QlsMatchCounters
{
    juce::int64 lastMatchMs = 0;
    int count = 0;
    int day = -1;
    int dayCount = 0;

    /** Any thread (the properties file locks each read or write). */
    static QlsMatchCounters read (QlsSettings& settings);
    void write (QlsSettings& settings) const;

    /** True when the last match fell on the local calendar day of nowMs. The day of the year alone
        would also match the same date a year later, so its year is checked through "ulm". */
    bool lastMatchWasOnDayOf (juce::int64 nowMs) const;

    /** The counters once a match has succeeded at nowMs: the first match of a day stores 0 in the
        day's count, each further one adds 1. */
    QlsMatchCounters afterMatchAt (juce::int64 nowMs) const;
};

//==============================================================================
/** How many matches a user may start, and when.

    - A guest has guestFreeMatches matches on this machine; after that, one match every waitMs
      (20 minutes), counted from the last successful match.
    - Anyone without an active subscription (a guest too) has dailyMatches successful matches per
      local calendar day; after that, one match every waitMs that day too. The next day starts
      afresh.

    So a refused allowance always frees itself once more than waitMs - 1 ms have passed since the
    last successful match. Subscribers are never limited. Pure functions: any thread.
*/
class QlsMatchAllowance
{
public:
    static constexpr int guestFreeMatches = 10;
    static constexpr juce::int64 waitMs = 1200000;
    static constexpr int dailyMatches = 32;

    /** Empty when the user may match at nowMs; otherwise the message that tells them why not. */
    static juce::String refusal (const QuilloraUserData& user, const QlsMatchCounters& counters, juce::int64 nowMs);
};
