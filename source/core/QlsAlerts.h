#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace qls
{
    /** Shows a warning box without blocking (message thread). Tests and the headless host replace
        it, since a warning box needs a display. */
    using WarningAlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Replaces how warnings are shown; an empty function restores the default. Message thread. */
    void setWarningAlertFunction (WarningAlertFunction function);

    /** Shows a warning the current way. Message thread. */
    void showWarningAlert (const juce::String& title, const juce::String& message);
}

//==============================================================================
/** A warning that the audio thread raises and the message thread shows.

    Raising it only stores a flag: posting a message from the audio thread would lock and may
    allocate. A message-thread timer picks the flag up and shows the warning.
*/
class QlsDeferredAlert : private juce::Timer
{
public:
    /** Message thread. */
    QlsDeferredAlert (juce::String title, juce::String message, int pollIntervalMs = 100);
    ~QlsDeferredAlert() override;

    /** Audio thread (or any thread): never blocks, never allocates. */
    void raise() noexcept { pending.store (true, std::memory_order_release); }

    /** Shows the warning now if one was raised. Message thread. */
    void showIfRaised();

private:
    void timerCallback() override { showIfRaised(); }

    const juce::String title, message;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsDeferredAlert)
};
