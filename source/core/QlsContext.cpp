#include "QlsContext.h"

QlsContext::QlsContext (QlsProcessor& ownerProcessor)
    : owner (ownerProcessor),
      cleanupThread (std::make_unique<CleanupThread>())
{
}

QlsContext::~QlsContext()
{
    // Threads stop before the members they use go away; the remaining members then go in reverse
    // order of construction (a pending settings save is written as the settings go).
    // The pool goes first: its jobs use everything else.
    jobPool.shutdown();
    cleanupThread.reset();
    captureRecorder.shutDown();
}
