#include "QlsPlayback.h"

#include "audio/QlsPlaybackProcessorThread.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"

namespace
{
    constexpr int housekeepingIntervalMs = 250;
    constexpr int progressIntervalMs = 100;
    constexpr int handOverPollMs = 100;
    constexpr int handOverPolls = 20;

    void logLine (const juce::String& text) { juce::Logger::writeToLog (text); }
}

const char* const QlsPlayback::fetchFailedMessage = "Could not fetch sample from server. Please contact support if this happens again.";
const char* const QlsPlayback::suspendedMessage = "Playback not possible, is the DAW set to suspend playback?";

//==============================================================================
QlsPlayback::QlsPlayback (QlsSettings& settingsToUse, QlsUiAccess& ui)
    : settings (settingsToUse),
      uiAccess (ui),
      processorThread (std::make_unique<QlsPlaybackProcessorThread> (*this)),
      uiProgressCallbackRateLimit (std::make_unique<RateLimitedCallback> ([this]
          {
              if (progressCallback)
                  progressCallback (progress.load (std::memory_order_relaxed)); },
          progressIntervalMs))
{
    startTimer (housekeepingIntervalMs);
}

QlsPlayback::~QlsPlayback()
{
    shutDown();
    masterReference.clear();
}

void QlsPlayback::shutDown()
{
    if (isShutDown)
        return;

    isShutDown = true;
    stopTimer();
    uiProgressCallbackRateLimit.reset();
    playStateCallback = nullptr;
    progressCallback = nullptr;

    processorThread->signalThreadShouldExit();
    processorThread->notify();
    processorThread->stopThread (5000);

    {
        const std::lock_guard<std::mutex> l (requestLock);
        request.reset();
    }

    pendingBuffer.reset();
    currentBuffer.reset();
}

//==============================================================================
double QlsPlayback::targetTempo (double host, double loop, bool autoMultiply)
{
    if (! autoMultiply)
        return host;

    if (host < 10.0)
        return loop;

    if (loop < 10.0)
        return host;

    auto target = host;
    const auto factor = host > loop ? 0.5 : 2.0;

    while (std::abs (target * factor - loop) < std::abs (target - loop))
        target *= factor;

    return target;
}

double QlsPlayback::targetBpmFor (double loopBpm) const
{
    return targetTempo (getHostBpm(), loopBpm, settings.getBoolValue ("autoMultiplyBpm", true));
}

//==============================================================================
void QlsPlayback::requestPreview (const juce::String& loopId,
    const juce::String& audioUrl,
    double loopBpm,
    bool owned,
    double semitones,
    PlayStateCallback newPlayStateCallback,
    ProgressCallback newProgressCallback)
{
    logLine ("* Playback requested for " + loopId);
    tellRow (qls::UiPlayState::stopped);
    playStateCallback = std::move (newPlayStateCallback);
    progressCallback = std::move (newProgressCallback);

    auto newRequest = std::make_unique<PlaybackRequest>();
    newRequest->loopId = loopId;
    newRequest->audioUrl = audioUrl;
    newRequest->sourceBpm = loopBpm;
    newRequest->owned = owned;
    newRequest->targetBpm = targetBpmFor (loopBpm);
    newRequest->semitones = semitones;
    replaceRequest (std::move (newRequest));
}

void QlsPlayback::stopPreview()
{
    logLine ("* Playback stop requested");
    tellRow (qls::UiPlayState::stopped);
    replaceRequest (std::make_unique<PlaybackRequest> (PlaybackRequest::makeStop()));
}

void QlsPlayback::replaceRequest (std::unique_ptr<PlaybackRequest> newRequest)
{
    if (isShutDown)
        return;

    {
        const std::lock_guard<std::mutex> l (requestLock);
        request.swap (newRequest);
    }

    // The overtaken request (if any) goes here, outside the lock.
    newRequest.reset();
    wakeWorker();
    juce::Thread::yield();
}

void QlsPlayback::wakeWorker()
{
    if (! processorThread->isThreadRunning())
        processorThread->startThread();

    processorThread->notify();
}

void QlsPlayback::tellRow (qls::UiPlayState playState)
{
    if (auto callback = std::exchange (playStateCallback, nullptr))
        callback (playState);
}

//==============================================================================
std::unique_ptr<PlaybackRequest> QlsPlayback::takeRequest()
{
    const std::lock_guard<std::mutex> l (requestLock);
    return std::move (request);
}

bool QlsPlayback::hasWaitingRequest() const
{
    const std::lock_guard<std::mutex> l (requestLock);
    return request != nullptr;
}

void QlsPlayback::sendBufferToPlayback (std::unique_ptr<juce::AudioBuffer<float>> buffer, bool notify)
{
    const bool start = buffer != nullptr;
    logLine (start ? "QlsPlaybackProcessorThread::sendBufferToPlayback - start new playback"
                   : "QlsPlaybackProcessorThread::sendBufferToPlayback - stop playback");

    for (int polls = 0; bufferPending.load (std::memory_order_acquire) == 1; ++polls)
    {
        if (polls == handOverPolls)
        {
            // The host has not called the block callback for two seconds: it is suspended.
            if (start)
            {
                logLine ("Spent >2s waiting for playback to be ready when requesting new playback and abandoned request. bailout "
                    + juce::String (handOverPolls));
                uiAccess.queueNotification ({ suspendedMessage, 0, {}, {} });
            }
            else
            {
                logLine ("Spent >2s waiting for playback to be ready when requesting stop playback.");
            }

            return;
        }

        juce::Thread::sleep (handOverPollMs);
    }

    pendingBuffer = std::move (buffer);
    bufferPending.store (1, std::memory_order_release);

    if (notify)
        notifyLoadComplete();
}

void QlsPlayback::notifyLoadComplete() { postToRow (qls::UiPlayState::playing); }
void QlsPlayback::notifyLoadFailed() { postToRow (qls::UiPlayState::stopped); }

void QlsPlayback::postToRow (qls::UiPlayState playState)
{
    juce::MessageManager::callAsync ([weak = weakThis, playState]
        {
            auto* self = weak.get();

            if (self == nullptr || self->isShutDown)
                return;

            if (playState == qls::UiPlayState::playing)
                self->uiProgressCallbackRateLimit->setWatching (true);

            if (self->playStateCallback)
                self->playStateCallback (playState); });
}

//==============================================================================
void QlsPlayback::housekeeping()
{
    if (isShutDown)
        return;

    volumeDb.store ((float) settings.getDoubleValue ("playVolume", -6.0), std::memory_order_relaxed);
    normalise.store (settings.getBoolValue ("normaliseMatches", true), std::memory_order_relaxed);

    const auto current = state.load (std::memory_order_acquire);

    if (current == PlaybackState::stopped || current == PlaybackState::ended)
    {
        currentBuffer.reset();

        if (current == PlaybackState::ended)
            tellRow (qls::UiPlayState::stopped);

        state.store (PlaybackState::idle, std::memory_order_release);
    }

    uiProgressCallbackRateLimit->setWatching (getState() == PlaybackState::playing || isBufferPending());

    if (hasWaitingRequest())
        wakeWorker();
}
