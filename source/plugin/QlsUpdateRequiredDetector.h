#pragma once

#include "core/QlsUiAccess.h"
#include "service/QuilloraApi.h"

#include <juce_events/juce_events.h>

//==============================================================================
/** Asks the service once, about a second after the instance starts, which plug-in versions are
    current and which are outdated, and tells the user when an update is needed or available,
    when this build is newer than the service knows, or when the service cannot be reached.

    The processor starts the one-shot timer; the timer starts the thread; the thread runs the check
    once and ends. Notices go through the UI access object, which carries them to the banner.
*/
class QlsUpdateRequiredDetector : public juce::Thread, private juce::Timer
{
public:
    static constexpr int startDelayMs = 1000;
    static constexpr int stopTimeoutMs = 500;

    /** Message thread; nothing starts until start(). */
    QlsUpdateRequiredDetector (QuilloraApi& api, QlsUiAccess& uiAccess);

    /** Stops the timer and the thread (see shutDown). Message thread. */
    ~QlsUpdateRequiredDetector() override;

    /** Starts the one-shot timer. Message thread. */
    void start() { startTimer (startDelayMs); }

    /** Stops the timer and the thread. The thread is asked to stop and given 500 ms; a check still
        waiting for the service after that is waited for rather than killed, since it holds the
        request layer's locks. Message thread. */
    void shutDown();

    /** 0 when a is older than b, 1 when equal, 2 when newer. Texts with anything but digits and
        dots count as older (a) or newer (b); missing parts count as 0. Any thread. */
    static int compareVersions (const juce::String& a, const juce::String& b);

    /** This build's version for comparisons: the version text cut before the first "-" or "g",
        without its leading "v" (2.0.5). Any thread. */
    static juce::String ownVersion();

    /** Where the "Update" action of the notices leads. Any thread. */
    juce::String updateActionUrl() const;

    /** The check itself: the thread's body. Background thread (tests call it directly). */
    void runCheck();

private:
    void timerCallback() override;
    void run() override { runCheck(); }
    void notify (const juce::String& message, int kind, bool withUpdateAction);

    QuilloraApi& api;
    QlsUiAccess& uiAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsUpdateRequiredDetector)
};
