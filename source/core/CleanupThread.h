#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** Removes stale files from the document folder's "matchStretch" folder, once, about a second
    after the plug-in starts, on a low-priority thread so that start-up is not slowed by it.
*/
class CleanupThread : public juce::Thread, private juce::Timer
{
public:
    static constexpr juce::int64 maxAgeMs = 259200000; // 72 hours

    /** Starts the one-shot timer. Message thread. */
    CleanupThread();

    /** Stops the timer and waits for the body to finish. Message thread. */
    ~CleanupThread() override;

    /** Deletes the files directly inside `folder` that are older than 72 hours at `now`;
        sub-folders are left alone. Any thread. */
    static void removeStaleFiles (const juce::File& folder, juce::Time now);

private:
    void timerCallback() override;
    void run() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanupThread)
};
