#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

//==============================================================================
/** Calls a function on the message thread at most twice per interval, never losing the last
    trigger.

    On the message thread: if the timer is idle the function runs at once and the timer starts;
    otherwise the call is only marked as pending. When the timer fires it stops and, if a call is
    pending, runs the function once more.

    The audio thread may not post messages (posting locks and may allocate), so it only marks a
    call with markPending(). Marks are picked up by the timer while the owner keeps it watching:
    then it keeps running and runs the function once per interval if a call is pending.
*/
class RateLimitedCallback : private juce::Timer, private juce::AsyncUpdater
{
public:
    /** Message thread. */
    RateLimitedCallback (std::function<void()> function, int intervalMs);
    ~RateLimitedCallback() override;

    /** Asks for a call. Any thread but the audio thread (posts an asynchronous update). */
    void trigger();

    /** Asks for a call without posting anything: seen by the timer while watching. Audio thread
        (or any thread); never blocks, never allocates. */
    void markPending() noexcept { pending.store (true, std::memory_order_release); }

    /** Keeps the timer running, so that marks from the audio thread are seen within one
        interval, or lets it stop at its next firing. Message thread. */
    void setWatching (bool shouldWatch);

    /** Stops the timer and drops what is pending; no call follows. Message thread. */
    void cancel();

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void callIfPending();

    std::function<void()> function;
    const int intervalMs;
    std::atomic<bool> pending { false };
    bool watching = false;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RateLimitedCallback)
};
