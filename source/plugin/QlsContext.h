#pragma once

#include "matching/QlsInstance.h"
#include "plugin/CleanupThread.h"
#include "plugin/QlsUpdateRequiredDetector.h"

#include <memory>

class QlsProcessor;

//==============================================================================
/** Owns every subsystem of one plug-in instance and hands out references to them.

    Members are built in declaration order and live exactly as long as the context; the destructor
    stops the threads in a fixed order before the members go. Views and threads receive it as a
    QlsInstance& (or, in this layer, a QlsContext&) and own nothing of it. Built and destroyed on
    the message thread.
*/
class QlsContext : public QlsInstance
{
public:
    explicit QlsContext (QlsProcessor& owner);
    ~QlsContext() override;

    QlsProcessor& processor() noexcept { return owner; }
    QlsUiAccess& uiAccess() noexcept override { return uiAccessPoint; }
    QlsAsync& async() noexcept override { return jobPool; }
    QlsSettings& settings() noexcept override { return settingsStore; }
    QuilloraApi& api() noexcept override { return service; }
    QlsCurrentUser& userData() noexcept override { return currentUser; }
    QlsCredentialCache& credentialCache() noexcept override { return credentials; }
    QlsFilterHolder& filterHolder() noexcept override { return filters; }
    QlsFavourites& favourites() noexcept override { return favouritesList; }
    QlsDragHistory& dragHistory() noexcept override { return dragHistoryList; }
    QlsMatcher& matcher() noexcept override { return matchRunner; }
    QlsRecorder& recorder() noexcept override { return captureRecorder; }
    QlsPlayback& playback() noexcept override { return previewPlayback; }
    QlsSpeculativeDragOut& dragOutFiles() noexcept override { return dragOutPreparations; }
    QlsUpdateRequiredDetector& updateDetector() noexcept { return detector; }
    QlsUserControl& userControl() noexcept override { return *session; }
    QlsCaptureEngine& capture() noexcept override;
    double hostSampleRate() const noexcept override;

private:
    QlsProcessor& owner;
    QlsUiAccess uiAccessPoint;
    QlsAsync jobPool;
    QlsCurrentUser currentUser;
    QlsSettings settingsStore;
    QlsCredentialCache credentials;
    QuilloraApi service { settingsStore, uiAccessPoint };
    QlsFilterHolder filters;
    QlsFavourites favouritesList { jobPool, service, uiAccessPoint, filters };
    QlsDragHistory dragHistoryList { jobPool, service, uiAccessPoint, filters };
    QlsMatcher matchRunner { service, jobPool, settingsStore, currentUser, filters };
    QlsRecorder captureRecorder { matchRunner, [this]
        { return settingsStore.getIntValue ("barsToMatch", QlsRecorder::defaultBarsToMatch); } };
    QlsPlayback previewPlayback { settingsStore, uiAccessPoint };
    QlsSpeculativeDragOut dragOutPreparations; // the drags' files and those made ahead of them
    QlsUpdateRequiredDetector detector { service, uiAccessPoint };
    // Owned by pointer so that shut-down can stop it at its place in the order, before the
    // members built ahead of it.
    std::unique_ptr<QlsUserControl> session;
    std::unique_ptr<CleanupThread> cleanupThread;

    /** Carries the session's events to the UI access object. */
    struct UiSessionListener : QlsUserControl::Listener
    {
        explicit UiSessionListener (QlsUiAccess& ui)
            : uiAccess (ui)
        {
        }
        void loggedOut() override { uiAccess.loggedOut(); }
        void firstLoginCompleted() override { uiAccess.firstLoginCompleted(); }
        QlsUiAccess& uiAccess;
    };

    UiSessionListener uiSessionListener { uiAccessPoint };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsContext)
};
