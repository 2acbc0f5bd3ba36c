#pragma once

#include "account/QlsCredentialCache.h"
#include "account/QlsCurrentUser.h"
#include "account/QlsUserControl.h"
#include "audio/QlsPlayback.h"
#include "audio/QlsRecorder.h"
#include "core/CleanupThread.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "core/QlsUpdateRequiredDetector.h"
#include "matching/QlsDragHistory.h"
#include "matching/QlsFavourites.h"
#include "matching/QlsMatcher.h"
#include "matching/QlsSpeculativeDragOut.h"
#include "service/QlsAsync.h"
#include "service/QlsFilterHolder.h"
#include "service/QuilloraApi.h"

#include <memory>

class QlsProcessor;

//==============================================================================
/** Owns every subsystem of one plug-in instance and hands out references to them.

    Members are built in declaration order and live exactly as long as the context; the destructor
    stops the threads in a fixed order before the members go. Views and threads receive a
    QlsContext& and own nothing of it. Built and destroyed on the message thread.
*/
class QlsContext
{
public:
    explicit QlsContext (QlsProcessor& owner);
    ~QlsContext();

    QlsProcessor& processor() noexcept { return owner; }
    QlsUiAccess& uiAccess() noexcept { return uiAccessPoint; }
    QlsAsync& async() noexcept { return jobPool; }
    QlsSettings& settings() noexcept { return settingsStore; }
    QuilloraApi& api() noexcept { return service; }
    QlsCurrentUser& userData() noexcept { return currentUser; }
    QlsCredentialCache& credentialCache() noexcept { return credentials; }
    QlsFilterHolder& filterHolder() noexcept { return filters; }
    QlsFavourites& favourites() noexcept { return favouritesList; }
    QlsDragHistory& dragHistory() noexcept { return dragHistoryList; }
    QlsMatcher& matcher() noexcept { return matchRunner; }
    QlsRecorder& recorder() noexcept { return captureRecorder; }
    QlsPlayback& playback() noexcept { return previewPlayback; }
    QlsSpeculativeDragOut& dragOutFiles() noexcept { return dragOutPreparations; }
    QlsUpdateRequiredDetector& updateDetector() noexcept { return detector; }
    QlsUserControl& userControl() noexcept { return *session; }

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

    // Lets results posted from pool threads find out on the message thread whether the instance
    // still exists.
    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsContext)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsContext)
};
