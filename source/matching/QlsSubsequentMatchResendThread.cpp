/*
 * Runs one send on its own thread: the stored path goes to sendForMatches once, then the thread
 * ends.
 */
#include "QlsSubsequentMatchResendThread.h"

QlsSubsequentMatchResendThread::QlsSubsequentMatchResendThread (QuilloraApi& apiToUse, QlsMatcher& owner, const QlsFilterChoices& initialChoices, const juce::String& file, double bpm)
    : QlsMatchThread ("QlsSubsequentMatchResendThread", apiToUse, owner, initialChoices, bpm),
      path (file)
{
}

QlsSubsequentMatchResendThread::~QlsSubsequentMatchResendThread()
{
    // Must happen in this destructor: run reads path, which is destroyed once this body ends.
    stopThread (stopTimeoutMs);
}

void QlsSubsequentMatchResendThread::run()
{
    if (threadShouldExit())
        return;

    sendForMatches (path);
}
