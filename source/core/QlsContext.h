#pragma once

#include "audio/QlsCaptureInbox.h"
#include "audio/QlsRecorder.h"
#include "core/CleanupThread.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "service/QlsAsync.h"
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
    QlsCaptureInbox& captureInbox() noexcept { return inbox; }
    QlsRecorder& recorder() noexcept { return captureRecorder; }

private:
    QlsProcessor& owner;
    QlsUiAccess uiAccessPoint;
    QlsAsync jobPool;
    QlsSettings settingsStore;
    QuilloraApi service { settingsStore, uiAccessPoint };
    QlsCaptureInbox inbox;
    QlsRecorder captureRecorder { inbox };
    std::unique_ptr<CleanupThread> cleanupThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsContext)
};
