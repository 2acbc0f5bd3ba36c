#pragma once

#include "core/QlsNotificationData.h"
#include "core/QlsPanelMode.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

//==============================================================================
/** The only way from engine code to the editor: panel changes and notices for the banner.

    Worker threads, the user control, the matcher and the playback call it from any thread; it
    carries their requests over to the message thread. While no editor is open a panel change is
    dropped and a notice waits until the next editor registers.
*/
class QlsUiAccess : private juce::AsyncUpdater
{
public:
    /** What the editor's main component offers; it registers itself while it exists. */
    class MainUi
    {
    public:
        virtual ~MainUi() = default;
        /** Message thread. */
        virtual void setPanelMode (qls::PanelMode mode) = 0;
        /** Message thread. */
        virtual void showNotification (const qls::NotificationData& notification) = 0;
    };

    QlsUiAccess();
    ~QlsUiAccess() override;

    /** Posts a panel change; it happens on the message thread if an editor is open then. The flag
        is unused. Any thread. */
    void setPanelMode (qls::PanelMode mode, bool unused = false);

    /** Queues a notice; shown as soon as an editor is open. Any thread. */
    void queueNotification (const qls::NotificationData& notification);

    /** The editor's main component arrives (queued notices follow) or goes. Message thread. */
    void registerMainUi (MainUi* ui);
    void unregisterMainUi (MainUi* ui);

    /** Session events from the user control: a logout shows the login panel. Message thread. */
    void loggedOut();
    void firstLoginCompleted() {}

    /** At most this many notices wait for an editor; older ones are dropped. */
    static constexpr size_t maxPendingNotifications = 16;

    /** The notices still waiting for an editor. Any thread. */
    std::vector<qls::NotificationData> getPendingNotifications() const;

private:
    void handleAsyncUpdate() override;

    std::atomic<MainUi*> mainUi { nullptr };
    mutable juce::CriticalSection lock; // guards pending; nothing is taken inside it
    std::vector<qls::NotificationData> pending;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsUiAccess)
    const juce::WeakReference<QlsUiAccess> weakThis { this };

    JUCE_DECLARE_NON_COPYABLE (QlsUiAccess)
};
