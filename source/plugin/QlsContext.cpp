#include "QlsContext.h"

#include "audio/QlsSampleStore.h"
#include "core/QlsFolders.h"
#include "plugin/QlsProcessor.h"

QlsContext::QlsContext (QlsProcessor& ownerProcessor)
    : owner (ownerProcessor),
      credentials (appDataFile ("quillora.usr")),
      dragOutPreparations (jobPool, [this]
          { return QlsSpeculativeDragOut::Host { documentFolder ("draggedFiles"),
                previewPlayback.getHostBpm(),
                owner.getSampleRate(),
                settingsStore.getBoolValue ("autoMultiplyBpm", true) }; }),
      session (std::make_unique<QlsUserControl> (service, credentials, currentUser, uiAccessPoint, jobPool)),
      cleanupThread (std::make_unique<CleanupThread> ([this]
          {
              const auto data = matchRunner.getCurrentData();
              return data != nullptr ? data->sourceFile : juce::String(); }))
{
    // The store is shared by every instance of the process; the last one started sets its limit.
    setSampleStoreLimit ((juce::int64) settingsStore.getIntValue ("cacheLimitMB", defaultSampleStoreLimitMB) * 1024 * 1024);
    session->addListener (&uiSessionListener);
}

QlsContext::~QlsContext()
{
    // Threads stop before the members they use go away; the remaining members then go in reverse
    // order of construction (a pending settings save is written as the settings go).
    // The pool goes first: its jobs use everything else.
    jobPool.shutdown();
    session->removeListener (&uiSessionListener);
    cleanupThread.reset();
    // The match worker asks the session for tokens: it stops before the session goes.
    matchRunner.stopWorker();
    session.reset();
    detector.shutDown();
    previewPlayback.shutDown();
    captureRecorder.shutDown();

    // From here on, results still in flight find the instance gone, before its members go.
    masterReference.clear();
}

QlsCaptureEngine& QlsContext::capture() noexcept
{
    return owner.getCapture();
}

double QlsContext::hostSampleRate() const noexcept
{
    return owner.getSampleRate();
}
