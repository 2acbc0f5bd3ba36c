#include "QlsMatcher.h"

#include "account/QlsCurrentUser.h"
#include "audio/QlsUploadEncoder.h"
#include "audio/QlsUploadFile.h"
#include "core/QlsSettings.h"
#include "matching/QlsFirstMatchThread.h"
#include "matching/QlsGraphGenerator.h"
#include "matching/QlsMatchAllowance.h"
#include "matching/QlsSubsequentMatchResendThread.h"
#include "service/QlsFilterHolder.h"
#include "service/QuilloraApi.h"

#include <algorithm>

QlsMatcher::QlsMatcher (QuilloraApi& apiToUse, QlsAsync& jobPool, QlsSettings& store, QlsCurrentUser& user, QlsFilterHolder& filterHolder)
    : api (apiToUse),
      pool (jobPool),
      settings (store),
      userData (user),
      filters (filterHolder)
{
}

QlsMatcher::~QlsMatcher()
{
    stopWorker();
    cancelPendingUpdate();
    worker.reset();
}

void QlsMatcher::stopWorker()
{
    if (worker != nullptr)
        worker->stopThread (QlsMatchThread::stopTimeoutMs);
}

//==============================================================================
void QlsMatcher::startMatch (std::unique_ptr<juce::AudioBuffer<float>> recording, int recordedSamples, double sampleRate, double bpm, std::unique_ptr<QlsUploadEncoder> encoder)
{
    matchBpm = bpm;

    // Any earlier worker belongs to an earlier capture; one kept after results (with no capture
    // left to send) must not be what a retry of this capture's failure restarts.
    worker.reset();
    const auto thisRequest = supersedeRequests();
    setState (MatchState::matching);

    if (recording == nullptr || QlsUploadFile::peak (*recording, recordedSamples) <= QlsUploadFile::silenceLevel())
    {
        fail (silenceMessage, false, false);
        return;
    }

    const auto refusal = QlsMatchAllowance::refusal (userData.get(), QlsMatchCounters::read (settings), clock());

    if (refusal.isNotEmpty())
    {
        fail (refusal, false, true);
        return;
    }

    dropUnpublishedData();

    // An encoder that followed the capture at another rate (the host changed it meanwhile) has
    // made a file that does not match the capture's.
    if (encoder != nullptr && encoder->getSampleRate() != sampleRate)
        encoder.reset();

    worker = std::make_unique<QlsFirstMatchThread> (api, *this, filters.getChoices(), std::move (recording), recordedSamples, sampleRate, matchBpm, std::move (encoder));
    worker->setRequest (thisRequest);
    worker->startThread();
}

void QlsMatcher::resendMatch()
{
    const auto choices = filters.getChoices();
    const auto data = getCurrentData();

    if (data == nullptr)
    {
        // Nothing published yet: a worker that is still running, or that failed and waits for a
        // retry, runs again with the new choices. Stopped and left alone it would leave the
        // state "matching" (or a retry with nothing to run) for good.
        if (worker != nullptr && (getState() == MatchState::matching || getState() == MatchState::failed))
        {
            worker->stopThread (QlsMatchThread::stopTimeoutMs);
            worker->setRequest (supersedeRequests());
            dropUnpublishedData();
            worker->setChoices (choices);
            setState (MatchState::matching);
            worker->startThread();
        }
        else
        {
            worker.reset();
        }

        return;
    }

    worker.reset();
    const auto thisRequest = supersedeRequests();
    setState (MatchState::matching);
    dropUnpublishedData();

    worker = std::make_unique<QlsSubsequentMatchResendThread> (api, *this, choices, data->sourceFile, matchBpm);
    worker->setRequest (thisRequest);
    worker->startThread();
}

void QlsMatcher::retryMatch()
{
    if (getState() != MatchState::failed)
    {
        juce::Logger::writeToLog ("Attempted to retry a match operation that did not fail. "
            + (worker != nullptr ? "last worker: " + worker->getThreadName() : juce::String ("workerthread null")));
        return;
    }

    if (worker == nullptr)
    {
        juce::Logger::writeToLog ("Attempted to retry a match operation, but workerthread null");
        return;
    }

    // The failing worker wrote its state as its last step; let it leave run() before restarting.
    worker->stopThread (QlsMatchThread::stopTimeoutMs);
    worker->setRequest (supersedeRequests());
    setState (MatchState::matching);
    worker->startThread();
}

void QlsMatcher::dismissFailure()
{
    worker.reset();
    supersedeRequests();
    setState (MatchState::idle);
}

//==============================================================================
juce::uint64 QlsMatcher::supersedeRequests()
{
    // Whatever a worker handed over, or is about to, answers a request that is given up now: a
    // result published after a refusal or a dismissal would turn "failed" or "idle" into
    // "resultsReady".
    const juce::ScopedLock sl (lock);
    pendingData.reset();
    return ++request;
}

juce::uint64 QlsMatcher::getCurrentRequest() const
{
    const juce::ScopedLock sl (lock);
    return request;
}

void QlsMatcher::setNewMatchData (std::unique_ptr<QlsMatchData> data, juce::uint64 answered)
{
    {
        const juce::ScopedLock sl (lock);

        if (answered != request)
            return;

        pendingData = std::move (data);
        pendingRequest = answered;
    }

    triggerAsyncUpdate();
}

void QlsMatcher::workerFailed (const juce::String& message, juce::uint64 answered)
{
    // Checked and written under the lock: a request superseded meanwhile sets its own state after
    // this, never before.
    const juce::ScopedLock sl (lock);

    if (answered == request)
        failLocked (message, true, false);
}

void QlsMatcher::fail (const juce::String& message, bool canRetry, bool limited)
{
    const juce::ScopedLock sl (lock);
    failLocked (message, canRetry, limited);
}

void QlsMatcher::failLocked (const juce::String& message, bool canRetry, bool limited)
{
    errorMessage = message;
    retryable = canRetry;
    rateLimited = limited;
    setState (MatchState::failed);
}

void QlsMatcher::dropUnpublishedData()
{
    // Results still on their way belong to a capture or to choices that have just been replaced.
    const juce::ScopedLock sl (lock);
    currentData.reset();
    pendingData.reset();
}

void QlsMatcher::handleAsyncUpdate()
{
    {
        const juce::ScopedLock sl (lock);

        if (pendingData == nullptr || pendingRequest != request)
            return;
    }

    if (std::any_of (graphJobs.begin(), graphJobs.end(), [this] (const auto& handle)
            { return pool.holds (handle); }))
    {
        bool anyCancelled = false;

        for (const auto& handle : graphJobs)
            anyCancelled = pool.cancelJob (handle) || anyCancelled;

        if (! anyCancelled)
            juce::Logger::writeToLog ("Timed out waiting for previous waveform generation to end.");
    }

    {
        const juce::ScopedLock sl (lock);

        if (pendingData == nullptr || pendingRequest != request)
            return;

        currentData = std::shared_ptr<QlsMatchData> (std::move (pendingData));
        juce::Logger::writeToLog ("Uploaded loop: key " + (currentData->keyName.isEmpty() ? juce::String ("none") : currentData->keyName)
            + (currentData->beatsPerBar > 0 ? ", " + juce::String (currentData->beatsPerBar) + "/4" : juce::String()));
        graphJobs = QlsGraphGenerator::generateMatchWaveforms (pool, currentData);
        filters.setLastUploadKey ({ true, currentData->keyName, currentData->key, currentData->minor, currentData->tuned });
        QlsMatchCounters::read (settings).afterMatchAt (clock()).write (settings);
    }

    setState (MatchState::resultsReady);
}

//==============================================================================
juce::String QlsMatcher::getErrorMessage() const
{
    const juce::ScopedLock sl (lock);
    return errorMessage;
}

std::shared_ptr<QlsMatchData> QlsMatcher::getCurrentData() const
{
    const juce::ScopedLock sl (lock);
    return currentData;
}

//==============================================================================
void QlsMatcher::applyKeyShift (QlsMatchData& data)
{
    for (auto& match : data.matches)
    {
        QlsMatchData parsed;
        auto keyText = match->key;
        QlsMatchData::parseKeyName (parsed, keyText);

        if (data.tuned == 1 && data.key != 0 && match->tuned && parsed.key != 0)
        {
            const auto shift = QlsMatchData::keyShift (data.key, data.minor, parsed.key, parsed.minor);
            match->currentShift = match->initialShift = shift;
            match->shiftValid = true;
            match->shiftSource = "key";
        }
        else
        {
            match->currentShift = match->initialShift = 0.0;
            match->shiftValid = false;
        }
    }
}
