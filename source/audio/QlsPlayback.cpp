#include "QlsPlayback.h"

#include "audio/QlsPlaybackProcessorThread.h"
#include "audio/QlsPreviewEngine.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"

namespace
{
    constexpr int housekeepingIntervalMs = 250;
    constexpr int progressIntervalMs = 100;
    // A hand-over waits for the audio thread to take the one before (the stop that precedes
    // every new preview), which it does at its next block: a few milliseconds in most hosts. It
    // looks every millisecond, so that a preview starts one block after it is ready rather than
    // after a tenth of a second, and gives up after 20 tenths, a host that has stopped calling.
    constexpr int handOverPollMs = 1;
    constexpr int handOverTenths = 20;
    constexpr double handOverLimitMs = 100.0 * handOverTenths;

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
    // Lambdas still queued on the message thread hold weak references; from here on they get null
    // and do nothing.
    masterReference.clear();
}

void QlsPlayback::shutDown()
{
    if (isShutDown)
        return;

    // Set before anything is torn down: replaceRequest and housekeeping check it, so neither can
    // start the worker again.
    isShutDown = true;
    stopTimer();
    uiProgressCallbackRateLimit.reset();
    playStateCallback = nullptr;
    progressCallback = nullptr;

    processorThread->signalThreadShouldExit();
    processorThread->notify();
    // The wait in handOver can last about 2 s (20 sleeps of 100 ms), which this timeout has to
    // exceed. The buffers below are freed only afterwards, as the worker may be writing into one.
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

    // A loop tempo of 0 would otherwise have the loop below halve the host tempo all the way down
    // to 0.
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
    // Tells the row that was playing before its callback is replaced by the new row's.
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
    // A copy for the message thread, since the worker takes the other one away;
    // restartOnTempoChange compares against it and sends it again.
    activeRequest = std::make_unique<PlaybackRequest> (*newRequest);
    replaceRequest (std::move (newRequest));
}

void QlsPlayback::stopPreview()
{
    logLine ("* Playback stop requested");
    // Cleared first, so that a later tempo change cannot bring the stopped preview back.
    activeRequest.reset();
    tellRow (qls::UiPlayState::stopped);
    replaceRequest (std::make_unique<PlaybackRequest> (PlaybackRequest::makeStop()));
}

// There is one slot, so a newer request replaces one the worker has not taken yet: after several
// quick clicks, only the last one still waiting is loaded.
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

// The thread is started on first use. Housekeeping calls this again while a request is still
// waiting, so a request is not stranded if the worker was not running.
void QlsPlayback::wakeWorker()
{
    if (! processorThread->isThreadRunning())
        processorThread->startThread();

    processorThread->notify();
}

void QlsPlayback::tellRow (qls::UiPlayState playState)
{
    // The callback is taken out before it is called, so a row hears this once, and a callback that
    // starts another preview does not have its new callback wiped afterwards.
    if (auto callback = std::exchange (playStateCallback, nullptr))
        callback (playState);
}

//==============================================================================
std::unique_ptr<PlaybackRequest> QlsPlayback::takeRequest()
{
    const std::lock_guard<std::mutex> l (requestLock);
    // The result is moved out before the lock is released, and the slot is left null, which is
    // what hasWaitingRequest tests.
    return std::move (request);
}

bool QlsPlayback::hasWaitingRequest() const
{
    const std::lock_guard<std::mutex> l (requestLock);
    return request != nullptr;
}

// A null buffer asks the audio thread to stop.
void QlsPlayback::sendBufferToPlayback (std::unique_ptr<juce::AudioBuffer<float>> buffer, bool notify)
{
    std::unique_ptr<PreviewBuffer> preview;

    if (buffer != nullptr)
        preview = std::make_unique<PreviewBuffer> (std::move (*buffer));

    handOver (preview, notify);
}

bool QlsPlayback::handOver (std::unique_ptr<PreviewBuffer>& buffer, bool notify)
{
    const bool start = buffer != nullptr;
    logLine (start ? "QlsPlaybackProcessorThread::sendBufferToPlayback - start new playback"
                   : "QlsPlaybackProcessorThread::sendBufferToPlayback - stop playback");

    const auto waitStarted = juce::Time::getMillisecondCounterHiRes();
    bool freeingAsked = false;

    while (bufferPending.load (std::memory_order_acquire) == 1)
    {
        // The one before is a stop of a preview that played: the audio thread has faded it out
        // and let go of it, and takes the stop only once its buffer is freed. That is asked for
        // now rather than at the timer's next round, up to a quarter of a second later, which
        // every click on another row while one plays would wait for.
        if (! freeingAsked && state.load (std::memory_order_acquire) == PlaybackState::stopped)
        {
            freeingAsked = true;
            juce::MessageManager::callAsync ([weak = weakThis]
                {
                    if (auto* self = weak.get())
                        self->housekeeping(); });
        }

        if (juce::Time::getMillisecondCounterHiRes() - waitStarted >= handOverLimitMs)
        {
            // The host has not called the block callback for two seconds: it is suspended.
            if (start)
            {
                logLine ("Spent >2s waiting for playback to be ready when requesting new playback and abandoned request. bailout "
                    + juce::String (handOverTenths));
                uiAccess.queueNotification ({ suspendedMessage, 0, {}, {} });
            }
            else
            {
                logLine ("Spent >2s waiting for playback to be ready when requesting stop playback.");
            }

            return false;
        }

        juce::Thread::sleep (handOverPollMs);
    }

    pendingBuffer = std::move (buffer);
    bufferPending.store (1, std::memory_order_release);

    // The audio thread takes a new buffer only once the timer has freed the one it let go of; the
    // timer is not waited for, or every click would wait up to a quarter of a second for it.
    if (start)
        juce::MessageManager::callAsync ([weak = weakThis]
            {
                if (auto* self = weak.get())
                    self->housekeeping(); });

    if (notify)
        notifyLoadComplete();

    return true;
}

// Gives the frame of the loop where playback is due to begin: from the host's song position while
// it plays, otherwise from the seek position.
int QlsPlayback::loopStartFor (int length) const noexcept
{
    if (length <= 0)
        return 0;

    const auto bpm = getHostBpm();

    if (! hostPlaying.load (std::memory_order_acquire) || ! (bpm > 0.0))
    {
        const auto seek = seekRequest.load (std::memory_order_acquire);
        // The seek is a fraction of the loop: 0.25 of 352800 frames is 88200. The clamp turns 1.0
        // into the last frame instead of one past it, and a negative value means no seek.
        return seek >= 0.0f ? juce::jlimit (0, length - 1, (int) (seek * (float) length)) : 0;
    }

    return QlsPreviewEngine::loopPosition (hostPpq.load (std::memory_order_acquire), bpm, hostBarQuarters.load (std::memory_order_acquire),
        syncStartPpq.load (std::memory_order_acquire), length, getSampleRate());
}

void QlsPlayback::notifyLoadComplete() { postToRow (qls::UiPlayState::playing); }
void QlsPlayback::notifyLoadFailed() { postToRow (qls::UiPlayState::stopped); }

// Can be called from the worker, as the row's callback runs later on the message thread. Unlike
// tellRow it leaves the callback in place, so a row told that it is playing can still be told that
// it stopped.
void QlsPlayback::postToRow (qls::UiPlayState playState)
{
    juce::MessageManager::callAsync ([weak = weakThis, playState]
        {
            auto* self = weak.get();

            if (self == nullptr || self->isShutDown)
                return;

            if (playState == qls::UiPlayState::playing)
                self->uiProgressCallbackRateLimit->setWatching (true);

            if (playState == qls::UiPlayState::stopped)
                self->activeRequest.reset(); // a load that failed is not retried on a tempo change

            if (self->playStateCallback)
                self->playStateCallback (playState); });
}

//==============================================================================
void QlsPlayback::housekeeping()
{
    if (isShutDown)
        return;

    // Copied into atomics each round, so that a reader on another thread needs no access to the
    // settings.
    volumeDb.store ((float) settings.getDoubleValue ("playVolume", -6.0), std::memory_order_relaxed);
    normalise.store (settings.getBoolValue ("normaliseMatches", true), std::memory_order_relaxed);

    const auto current = state.load (std::memory_order_acquire);

    // A buffer the worker still writes into is freed at a later round, once it has let go.
    if ((current == PlaybackState::stopped || current == PlaybackState::ended)
        && (currentBuffer == nullptr || currentBuffer.get() != beingFilled.load (std::memory_order_acquire)))
    {
        currentBuffer.reset();

        if (current == PlaybackState::ended)
        {
            activeRequest.reset();
            tellRow (qls::UiPlayState::stopped);
        }

        // Must follow the reset above: once the state is idle the audio thread may take a waiting
        // buffer, and `currentBuffer` is no longer this thread's to free.
        state.store (PlaybackState::idle, std::memory_order_release);
    }

    restartOnTempoChange();

    uiProgressCallbackRateLimit->setWatching (getState() == PlaybackState::playing || isBufferPending());

    if (hasWaitingRequest())
        wakeWorker();
}

// Sends the active request again with a new tempo. It goes through replaceRequest and not
// requestPreview, so the row keeps its callbacks and is not told that it stopped.
void QlsPlayback::restartOnTempoChange()
{
    if (activeRequest == nullptr)
        return;

    // The tempo after halving or doubling is what counts: for a loop at 90, a host going from 170
    // to 172 moves the target from 85 to 86.
    const auto target = targetBpmFor (activeRequest->sourceBpm);

    // Below a twentieth of a beat per minute a loop drifts from the bars by a few milliseconds a
    // pass at most: not worth a restart on every step of a tempo ramp.
    if (! (target > 0.0) || std::abs (target - activeRequest->targetBpm) < 0.05)
        return;

    // A preview may be waiting as a request, being written by the worker, waiting as a buffer or
    // playing; if it is in none of these, there is nothing to restart.
    const auto stillWanted = getState() == PlaybackState::playing || isBufferPending() || beingFilled.load (std::memory_order_acquire) != nullptr
        || hasWaitingRequest();

    if (! stillWanted)
        return;

    logLine ("Host tempo changed to " + juce::String (target, 2) + " bpm, restarting the preview of " + activeRequest->loopId);
    // Stored so that the next round compares with the new tempo; otherwise each round would
    // restart the preview again.
    activeRequest->targetBpm = target;
    replaceRequest (std::make_unique<PlaybackRequest> (*activeRequest));
}
