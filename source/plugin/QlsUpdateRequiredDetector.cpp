/*
 * Compares this build's version with the lists the service returns and queues at most one notice
 * per check. The timer tick starts the thread, whose body is the check; the outdated list is
 * consulted before the current version, so its stronger notice wins. Shut-down ends the timer
 * first, then the thread.
 */
#include "QlsUpdateRequiredDetector.h"

QlsUpdateRequiredDetector::QlsUpdateRequiredDetector (QuilloraApi& serviceApi, QlsUiAccess& ui)
    : juce::Thread ("QLS QlsUpdateRequiredDetector"),
      api (serviceApi),
      uiAccess (ui)
{
}

QlsUpdateRequiredDetector::~QlsUpdateRequiredDetector()
{
    // Joined here, while the references the check uses still exist; after an earlier shutDown this
    // finds no running thread and returns at once.
    shutDown();
}

void QlsUpdateRequiredDetector::shutDown()
{
    // The timer goes first, since a later tick would start the thread again after the wait.
    stopTimer();
    signalThreadShouldExit();

    if (waitForThreadToExit (stopTimeoutMs))
        return;

    // JUCE would kill the thread by force after the time-out, in the middle of a network call
    // holding curl's and the log's locks. The exit signal has cancelled the open exchange, so
    // this wait only covers the moments the transport takes to notice.
    juce::Logger::writeToLog ("QlsUpdateRequiredDetector still waiting for the service at shut-down");
    waitForThreadToExit (-1);
}

void QlsUpdateRequiredDetector::timerCallback()
{
    // JUCE timers repeat, so without this the check would be started again every 1000 ms.
    stopTimer();
    startThread();
}

//==============================================================================
int QlsUpdateRequiredDetector::compareVersions (const juce::String& a, const juce::String& b)
{
    return QuilloraApi::compareVersions (a, b);
}

juce::String QlsUpdateRequiredDetector::ownVersion()
{
    const auto& text = QuilloraApi::pluginVersion;
    // Cuts at the first "-" or "g", whichever comes earlier: "v2.0.5-3-gabc" becomes "v2.0.5",
    // then "2.0.5" below. Text with neither is kept whole.
    const auto cut = text.indexOfAnyOf ("-g");
    auto version = cut >= 0 ? text.substring (0, cut) : text;

    if (version.startsWithIgnoreCase ("v"))
        version = version.substring (1);

    return version;
}

juce::String QlsUpdateRequiredDetector::updateActionUrl() const
{
    return api.webPageUrl ("download/QuilloraLoopScout.pkg");
}

void QlsUpdateRequiredDetector::notify (const juce::String& message, int kind, bool withUpdateAction)
{
    qls::NotificationData n;
    n.message = message;
    n.kind = kind;

    if (withUpdateAction)
    {
        n.actionText = "Update";
        n.actionUrl = updateActionUrl();
    }

    uiAccess.queueNotification (n);
}

void QlsUpdateRequiredDetector::runCheck()
{
    const auto versions = api.getPluginVersions();

    if (! versions.valid)
    {
        juce::Logger::writeToLog ("Call to get plugin version information did not complete.");
        notify ("Cannot contact Quillora systems. Please check your internet connection. ", 0, false);
        return;
    }

    const auto own = ownVersion();

    for (const auto& previous : versions.previous)
    {
        // 1 means equal, so only a version listed as outdated matches; the return keeps the switch
        // from adding a second notice.
        if (compareVersions (previous, own) == 1)
        {
            notify ("Your Quillora plugin is out of date. Please update to the latest version.", 0, true);
            return;
        }
    }

    switch (compareVersions (own, versions.current))
    {
        case 1:
            break;

        case 2:
            juce::Logger::writeToLog ("Detected that the current version " + QuilloraApi::pluginVersion
                + " is later than the current version of the plugin according to the API: " + versions.current);
            notify ("You are running a pre-release version of Quillora Loop Scout. ", 1, false);
            break;

        // 0, own is older: 2.0.5 against a current 2.1.0, with 2.0.5 not listed as outdated.
        default:
            notify ("A new version is available", 1, true);
            break;
    }
}
