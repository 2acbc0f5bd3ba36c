#pragma once

#include "audio/QlsCaptureReceiver.h"
#include "audio/QlsUploadEncoder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

//==============================================================================
/** States of a capture. The numbers are what the recording view shows its button by. */
enum class RecorderState : int
{
    idle = 0,      ///< a capture was handed on or thrown away; ready at the next timer tick
    ready = 1,     ///< waiting to be armed; no buffer is held
    armed = 2,     ///< waiting for the next bar line while the host plays
    recording = 3, ///< the audio thread copies the host's audio
    stopping = 4,  ///< cancelled; the audio thread ends the capture in its next block
    finished = 5   ///< capture complete, waiting for the timer to hand it on or drop it
};

//==============================================================================
/** Captures bars of the host's audio for matching.

    The message-thread half makes the capture buffer when the user arms a capture, and a timer
    hands a finished capture (with its buffer) to the receiver or frees a thrown-away one; it ticks
    every captureTickMs from the arming until the recorder is ready again, else every idleTickMs. An
    instance that never captures holds no buffer: it is two minutes of stereo audio, and producers
    put effects on many tracks. The audio-thread half (QlsCaptureEngine) starts the capture on a
    bar line, writes into the buffer and ends the capture; it never allocates or frees.

    The buffer belongs to the audio thread while the state is armed, recording or stopping, and to
    the message thread otherwise; `state` passes it over (release on write, acquire on read). The
    recorded length, rate and tempo are written before the state becomes finished, and the bar
    count of a capture before the state becomes armed.

    While a capture runs, a QlsUploadEncoder encodes the samples already written (the audio thread
    publishes their count after each block), and goes to the receiver with the capture, so that
    the upload is ready soon after the last bar.
*/
class QlsRecorder : private juce::Timer
{
public:
    /** Reads the bar count of a capture ("barsToMatch"); it runs on the message thread when the
        recorder is armed. */
    using BarCountSource = std::function<int()>;

    /** Starts ready. Without a bar-count source every capture takes defaultBarsToMatch bars.
        Message thread. */
    explicit QlsRecorder (QlsCaptureReceiver& receiver, BarCountSource barCountSource = nullptr);
    ~QlsRecorder() override;

    //==============================================================================
    /** Arms a capture if the recorder is ready and no match is running: reads the number of
        bars it is to take and makes a cleared buffer of getMaxSamples() samples. Message thread. */
    void waitForInput();

    /** Ends an armed or running capture and throws it away. Message thread. */
    void cancelCapture();

    /** Any thread. */
    RecorderState getState() const noexcept { return state.load (std::memory_order_acquire); }

    /** Length of the buffers made from now on: 120 seconds at the host rate. Logs when the
        buffer of an armed or running capture is shorter; that capture keeps it and ends when it is
        full. Prepare thread. */
    void setMaxSamples (int samples);
    int getMaxSamples() const noexcept { return maxSamples.load (std::memory_order_acquire); }

    //==============================================================================
    /** The capture buffer, or nullptr when no capture is armed or running; the audio thread may
        use it only while the state is armed, recording or stopping. Audio thread. */
    juce::AudioBuffer<float>* getCaptureBuffer() noexcept { return buffer.get(); }

    /** The number of bars the armed or running capture takes, read when it was armed. Audio
        thread (any thread). */
    int getBarsToMatch() const noexcept { return barsToMatch.load (std::memory_order_acquire); }

    /** Armed to recording at the host's `sampleRate`; false if a cancel came first. Audio
        thread. */
    bool beginRecording (double sampleRate) noexcept;

    /** The first `samples` samples of the buffer are written and stay as they are. Audio thread. */
    void publishRecorded (int samples) noexcept { recordedSoFar.store (samples, std::memory_order_release); }

    /** Ends the capture with `recordedSamples` samples. Captures that were cancelled or are
        shorter than three seconds are marked to be thrown away. Audio thread. */
    void finishCapture (int recordedSamples, double sampleRate, double bpm) noexcept;

    /** Stops the timer and frees the buffer; the context calls it as it shuts down, when the
        host no longer calls the block callback. Message thread. */
    void shutDown();

    /** The timer's work, also run by the timer: idle to ready, the upload's encoder started
        once a capture runs, and a finished capture handed on (or its buffer freed when it is
        thrown away). Message thread. */
    void handOver();

    static constexpr double minimumSeconds = 3.0;
    static constexpr int captureTickMs = 10;
    static constexpr int idleTickMs = 500;
    static constexpr int defaultBarsToMatch = 4;

private:
    void timerCallback() override { handOver(); }

    QlsCaptureReceiver& matcher;
    BarCountSource readBarsToMatch;
    // Written before the state becomes armed, so the audio thread never reads the settings file,
    // whose lock a save holds while it writes the whole file.
    std::atomic<int> barsToMatch { defaultBarsToMatch };
    std::atomic<int> maxSamples { 5760000 };
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    std::atomic<int> bufferLength { 0 };
    std::atomic<RecorderState> state { RecorderState::idle };
    std::atomic<bool> discard { false };
    std::atomic<int> recordedSoFar { 0 };
    std::atomic<double> captureRate { 0.0 };
    std::unique_ptr<QlsUploadEncoder> encoder;
    int recordedSamples = 0;
    double recordedSampleRate = 0.0;
    double recordedBpm = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsRecorder)
};
