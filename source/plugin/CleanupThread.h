#pragma once

#include <juce_events/juce_events.h>

#include <functional>

//==============================================================================
/** Keeps the document folder from growing without end, once, about a second after the plug-in
    starts, on a low-priority thread so that start-up is not slowed by it: removes stale files of
    "matchStretch", uploads in "outgoing" older than a week (except the one the current results
    came from, which a re-send needs) and trims the sample store to its limit. "draggedFiles" is
    left alone: the host's projects may refer to those files.
*/
class CleanupThread : public juce::Thread, private juce::Timer
{
public:
    static constexpr juce::int64 maxAgeMs = 259200000;       // 72 hours
    static constexpr juce::int64 maxUploadAgeMs = 604800000; // 7 days

    /** currentUpload names the upload of the instance's current results (empty: none); it is
        asked on the clean-up thread. Starts the one-shot timer. Message thread. */
    explicit CleanupThread (std::function<juce::String()> currentUpload = {});

    /** Stops the timer and waits for the body to finish. Message thread. */
    ~CleanupThread() override;

    /** What a clean-up removed. */
    struct Removed
    {
        int files = 0;
        juce::int64 bytes = 0;
    };

    /** Deletes the files directly inside `folder` that are older than `maxAge` at `now`, except
        `keep`; sub-folders are left alone. Any thread. */
    static Removed removeStaleFiles (const juce::File& folder, juce::Time now, juce::int64 maxAge = maxAgeMs, const juce::File& keep = {});

    /** The whole clean-up, with one log line of what it removed. Any thread but the audio and
        message threads. */
    static Removed cleanUp (juce::Time now, const juce::String& currentUpload);

private:
    void timerCallback() override;
    void run() override;

    std::function<juce::String()> currentUpload;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanupThread)
};
