/*
 * Sends an upload file to the service and passes the matches or the error text to the matcher,
 * unless the thread was told to stop meanwhile.
 */
#include "QlsMatchThread.h"

#include "matching/QlsMatcher.h"
#include "service/QlsMatchData.h"
#include "service/QuilloraApi.h"

QlsMatchThread::QlsMatchThread (const juce::String& name, QuilloraApi& apiToUse, QlsMatcher& owner, const QlsFilterChoices& initialChoices, double bpm)
    : juce::Thread (name),
      api (apiToUse),
      matcher (owner),
      choices (initialChoices),
      tempo (bpm)
{
}

// False covers two cases: a stopped run, which reports nothing, and a failed one, which reports
// through workerFailed.
bool QlsMatchThread::sendForMatches (const juce::String& path)
{
    juce::String errorText;
    auto data = api.getMatchesForFile (path, choices, errorText, api.getClientInfo(), tempo);

    // A stopped run belongs to choices or a capture that have been replaced.
    if (threadShouldExit())
        return false;

    if (data != nullptr)
    {
        // Has to come before the handover, which moves data away.
        if (choices.matchMode != (int) MatchMode::harmony)
            QlsMatcher::applyKeyShift (*data);

        matcher.setNewMatchData (std::move (data), request);
        return true;
    }

    const auto text = errorText.isNotEmpty() ? errorText : juce::String ("API did not return valid matches.");
    juce::Logger::writeToLog ("API Error during " + getThreadName() + ": " + text);
    matcher.workerFailed (text, request);
    return false;
}
