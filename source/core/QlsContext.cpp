#include "QlsContext.h"

#include "core/QlsFolders.h"

QlsContext::QlsContext (QlsProcessor& ownerProcessor)
    : owner (ownerProcessor),
      credentials (appDataFile ("quillora.usr")),
      session (std::make_unique<QlsUserControl> (service, credentials, currentUser, uiAccessPoint)),
      cleanupThread (std::make_unique<CleanupThread>())
{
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
    session.reset();
    previewPlayback.shutDown();
    captureRecorder.shutDown();
}
