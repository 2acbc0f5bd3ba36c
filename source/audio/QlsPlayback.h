#pragma once

#include "audio/PlaybackRequest.h"
#include "audio/QlsDecodedLoops.h"
#include "core/QlsUiPlayState.h"
#include "core/RateLimitedCallback.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QlsSettings;
class QlsUiAccess;
class QlsPlaybackProcessorThread;

//==============================================================================
/** The preview front: takes play and stop requests from the result rows, owns the preview
    buffers and the row's callbacks, and runs a 250 ms housekeeping timer. A worker thread
    (QlsPlaybackProcessorThread) turns requests into buffers; the processor's preview engine
    (QlsPreviewEngine) mixes them on the audio thread.

    Hand-over: the worker stores a buffer (or none, meaning stop) in the pending slot and then sets
    `bufferPending`; the audio thread takes it and clears the flag. `currentBuffer` belongs to the
    audio thread while the state is idle or playing and to the timer while it is stopped or ended.
    Both flags are written with release and read with acquire. The audio thread takes no lock.
*/
class QlsPlayback : private juce::Timer
{
public:
    using PlayStateCallback = std::function<void (qls::UiPlayState)>;
    using ProgressCallback = std::function<void (float)>;

    /** Starts the housekeeping timer; the worker thread is made but not started. Message thread. */
    QlsPlayback (QlsSettings& settings, QlsUiAccess& uiAccess);
    ~QlsPlayback() override;

    /** Stops everything in order: the progress callback, the row callbacks, the worker (waited
        for up to 5000 ms), the waiting request, then both buffers. The host no longer calls the
        block callback by then. Message thread; safe to call twice. */
    void shutDown();

    //==============================================================================
    /** Asks for a preview of a loop at the host's tempo, transposed by `semitones`. The row that
        asked before is told stopped; the newest request replaces any not yet served. Message
        thread. */
    void requestPreview (const juce::String& loopId,
        const juce::String& audioUrl,
        double loopBpm,
        bool owned,
        double semitones,
        PlayStateCallback playStateCallback,
        ProgressCallback progressCallback);

    /** Fades out what plays and drops any request not yet served. Message thread. */
    void stopPreview();

    /** Where to continue, as a fraction of the loop, while the host is stopped. Any thread. */
    void setSeek (float fraction) noexcept { seekRequest.store (fraction, std::memory_order_release); }

    /** The tempo a loop of `loopBpm` is played at under the current host tempo and the setting
        "autoMultiplyBpm". Any thread. */
    double targetBpmFor (double loopBpm) const;

    /** The tempo rule: without auto-multiply the host's tempo; with it the host's tempo halved or
        doubled for as long as that comes strictly closer to the loop's own; the loop's own when
        the host reports none (below 10), the host's when the loop has none. */
    static double targetTempo (double hostBpm, double loopBpm, bool autoMultiply);

    //==============================================================================
    /** Prepare thread. */
    void setSampleRate (double rate) noexcept { sampleRate.store (rate, std::memory_order_release); }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_acquire); }

    /** Audio thread writes, any thread reads. */
    void setHostBpm (double bpm) noexcept { hostBpm.store (bpm, std::memory_order_release); }
    double getHostBpm() const noexcept { return hostBpm.load (std::memory_order_acquire); }

    /** Any thread. */
    PlaybackState getState() const noexcept { return state.load (std::memory_order_acquire); }
    bool isBufferPending() const noexcept { return bufferPending.load (std::memory_order_acquire) == 1; }
    float getVolumeDb() const noexcept { return volumeDb.load (std::memory_order_relaxed); }
    bool shouldNormalise() const noexcept { return normalise.load (std::memory_order_relaxed); }
    float getProgress() const noexcept { return progress.load (std::memory_order_relaxed); }

    /** The buffer the audio thread plays, and whether all of it is ready. Audio thread (tests
        between blocks). */
    const juce::AudioBuffer<float>* getCurrentBuffer() const noexcept { return currentBuffer != nullptr ? &currentBuffer->audio : nullptr; }
    bool isCurrentBufferComplete() const noexcept { return currentBuffer != nullptr && currentBuffer->isComplete(); }
    int getCurrentLoopStart() const noexcept { return currentBuffer != nullptr ? currentBuffer->loopStart : 0; }

    /** Where in a loop of `length` frames at the host's rate a preview handed over now would begin
        to play: the host's position inside the loop while it plays, else the seek point or the
        start. Any thread but the audio thread. */
    int loopStartFor (int length) const noexcept;

    //==============================================================================
    /** The newest unserved request, taken out; none when there is none. Worker thread. */
    std::unique_ptr<PlaybackRequest> takeRequest();

    /** True when a request newer than the one being served waits. Worker thread. */
    bool hasWaitingRequest() const;

    /** Hands a buffer to the audio thread, or none to stop; waits up to about 2 s for the audio
        thread to take the previous hand-over and gives up with a notice if it does not. With
        `notify` the row is told playing. Worker thread (tests may call it to hand over buffers
        of their own). */
    void sendBufferToPlayback (std::unique_ptr<juce::AudioBuffer<float>> buffer, bool notify);

    /** sendBufferToPlayback for a buffer that may still be filling: taken (and true returned) only
        once handed over; the caller keeps it when the host does not take it. While the worker
        writes into a buffer it has handed over, it names it in `beingFilled`, and the timer does
        not free it. Worker thread. */
    bool handOver (std::unique_ptr<PreviewBuffer>& buffer, bool notify);
    std::atomic<PreviewBuffer*> beingFilled { nullptr };

    /** Tell the row on the message thread that its preview plays, or could not be loaded.
        Any thread but the audio thread. */
    void notifyLoadComplete();
    void notifyLoadFailed();

    /** The notices shown to the user. */
    static const char* const fetchFailedMessage;
    static const char* const suspendedMessage;

    QlsUiAccess& getUiAccess() noexcept { return uiAccess; }

    /** Loops decoded for previews, and ahead of them by the result list's prefetch. */
    QlsDecodedLoops& decodedLoops() noexcept { return loops; }

    /** The timer's work, also run by the timer every 250 ms: copies the volume and normalising
        settings, frees a buffer the audio thread let go of, and wakes the worker for a waiting
        request. Message thread. */
    void housekeeping();

private:
    friend class QlsPreviewEngine;

    void timerCallback() override { housekeeping(); }
    void restartOnTempoChange();
    void replaceRequest (std::unique_ptr<PlaybackRequest> newRequest);
    void wakeWorker();
    void tellRow (qls::UiPlayState playState);
    void postToRow (qls::UiPlayState playState);

    QlsSettings& settings;
    QlsUiAccess& uiAccess;

    std::unique_ptr<PreviewBuffer> currentBuffer;
    std::unique_ptr<PreviewBuffer> pendingBuffer;

    // The host's position as the audio thread last saw it, for where a new preview begins.
    std::atomic<bool> hostPlaying { false };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<double> hostBarQuarters { 4.0 };
    std::atomic<double> syncStartPpq { -1.0 }; // the capture's start while previews follow it, else -1

    // The preview asked for last and not stopped since, to restart it when the host's tempo moves
    // away from the one it was stretched to. Message thread.
    std::unique_ptr<PlaybackRequest> activeRequest;
    std::atomic<float> seekRequest { -1.0f };
    std::atomic<int> bufferPending { 0 };
    std::atomic<PlaybackState> state { PlaybackState::idle };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<bool> normalise { false };
    std::atomic<float> volumeDb { 1.0f };

    mutable std::mutex requestLock; // guards request only: one pointer swap or look; nothing is taken inside it
    std::unique_ptr<PlaybackRequest> request;

    QlsDecodedLoops loops;
    std::unique_ptr<QlsPlaybackProcessorThread> processorThread;
    PlayStateCallback playStateCallback;
    ProgressCallback progressCallback;
    std::atomic<float> progress { 0.0f };
    std::unique_ptr<RateLimitedCallback> uiProgressCallbackRateLimit;
    bool isShutDown = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsPlayback)
    // Made here, on the message thread: worker threads copy it to post their results.
    const juce::WeakReference<QlsPlayback> weakThis { this };

    JUCE_DECLARE_NON_COPYABLE (QlsPlayback)
};
