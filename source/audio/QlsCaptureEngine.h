#pragma once

#include "audio/QlsRecorder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <utility>

//==============================================================================
/** A one-pole power meter with a 30 ms half-life; remembers its largest value until read. */
struct QlsBandMeter
{
    QlsBandMeter() = default;
    explicit QlsBandMeter (double sampleRate);

    /** Audio thread. */
    void push (float y) noexcept
    {
        power = (y * y + power) * coefficient;
        maxPower = juce::jmax (maxPower, power / normaliser);
    }

    /** The largest value since the last call. Audio thread. */
    float takeMaxPower() noexcept { return std::exchange (maxPower, 0.0f); }

    float power = 0.0f;
    float coefficient = 0.0f;
    float normaliser = 1.0f;
    float maxPower = 0.0f;
};

//==============================================================================
/** The capture branch of the processor's block callback: starts a capture sample-exactly on the
    host's next bar line, copies the host's audio into the recorder's buffer, meters it in three
    bands and ends the capture. Owned by the processor.

    The display values (progress, peak, band levels) are written by the audio thread and read by
    the recording view's timer without a lock; a lost update costs one frame of the display.
*/
class QlsCaptureEngine
{
public:
    explicit QlsCaptureEngine (QlsRecorder& recorder);

    /** New rate: the recorder's buffer length, fresh band meters, the band filters at the rate.
        Prepare thread, never concurrent with processBlock. */
    void prepare (double sampleRate);

    /** Runs the capture for this block if the recorder is armed, recording or stopping, and
        returns true then (the block belongs to the capture; no preview is mixed). Audio thread. */
    bool processBlock (const juce::AudioBuffer<float>& hostBuffer,
        const juce::AudioPlayHead::CurrentPositionInfo& position,
        double hostBpm) noexcept;

    //==============================================================================
    /** Share of the wanted samples captured, 0..1. Any thread. */
    float getCaptureProgress() const noexcept { return captureProgress.load (std::memory_order_relaxed); }

    /** Largest |left + right| seen in the running capture. Any thread. */
    float getCapturePeak() const noexcept { return capturePeak.load (std::memory_order_relaxed); }

    /** Display level 0..1 of band 0 (low), 1 (mid) or 2 (high), the largest since the last call,
        which sets it back to 0. The recording view's timer. */
    float takeBandLevel (int band) noexcept { return bandLevels[(size_t) band].exchange (0.0f, std::memory_order_relaxed); }

    /** Host position in quarter notes where the last capture started; -1 before any. Any thread. */
    double getCaptureStartPpq() const noexcept { return captureStartPpq.load (std::memory_order_acquire); }

    /** Samples captured so far, -1 while no capture runs. Audio thread (tests between blocks). */
    int getCapturePosition() const noexcept { return capturePosition; }

    /** Samples the running capture wants. Audio thread (tests between blocks). */
    int getCaptureTarget() const noexcept { return captureTarget; }

private:
    void startIfOnBarLine (const juce::AudioBuffer<float>& hostBuffer,
        const juce::AudioPlayHead::CurrentPositionInfo& position) noexcept;
    void captureBlock (int startSample, int numSamples, const juce::AudioBuffer<float>& hostBuffer) noexcept;
    void meter (const juce::AudioBuffer<float>& capture, int start, int numSamples) noexcept;
    void finish (double hostBpm) noexcept;

    QlsRecorder& recorder;
    double sampleRate = 48000.0;

    std::array<QlsBandMeter, 3> bandMeters;
    juce::IIRFilter lowPass180, highPass2000, highPass180, lowPass2000;

    int capturePosition = -1;
    int captureTarget = 0;
    std::atomic<float> captureProgress { 0.0f };
    std::atomic<float> capturePeak { 0.0f };
    std::array<std::atomic<float>, 3> bandLevels {};
    std::atomic<double> captureStartPpq { -1.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsCaptureEngine)
};
