#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/** How much work the stretcher may spend on a loop.

    Both settings keep the pitch exact and the loop point seamless. `preview` uses a shorter
    analysis window: close to three times faster, at the cost of softer drum attacks and a little
    noise around pure tones; right for loops that are heard at once and thrown away. `dragOut`
    uses the full window for the files the user keeps.
*/
enum class StretchQuality
{
    preview,
    dragOut
};

//==============================================================================
/** Plays a loop at another tempo and, independently, another pitch.

    Returns a new buffer with the channel count of `input` and exactly
    ceil(N × sourceBpm / targetBpm) samples, transposed by 2^(semitones / 12), with the stretcher's
    delay compensated, so that sample 0 of the result lines up with sample 0 of the input. The
    loop is treated as circular, so the end of the result runs seamlessly into its start.

    Returns none when a tempo lies outside (20, 500) bpm, when the stretcher refuses its factors,
    when it delivers more than a few frames (4) fewer than the result's length (logged), or when
    `shouldAbort` answers true; it is asked after every block of the study pass, after every
    processing call and at least once every 1024 output frames, so an abort is answered within
    one small step wherever the work stands. Non-finite input samples are treated as silence.

    Any thread but the audio thread: it allocates and runs for a long time. Calls on different
    threads are independent. The dragOut quality stretches a loop of 6 s or more in parts at once,
    one per processor and at most four, on helper threads it starts and waits for (only the calling
    thread asks shouldAbort); the parts are crossfaded over 10 ms just before an attack, keeping
    the power, so the result is as long and as steady as a stretch in one part.
*/
std::unique_ptr<juce::AudioBuffer<float>> stretchBuffer (const juce::AudioBuffer<float>& input,
    double sampleRate,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality = StretchQuality::dragOut);

/** stretchBuffer for a loop whose sample rate is not the one it will be played at: `input` is at
    inputRate, the result at outputRate with `outputLength` samples (normally
    ceil(N × outputRate / inputRate × sourceBpm / targetBpm)). The rate change is folded into the
    stretch (time ratio × outputRate / inputRate, pitch ÷ the same), so the loop passes through
    one band-limited resampler only, the stretcher's. Tempo range, pitch, abort and failures as
    stretchBuffer. Any thread but the audio thread. */
std::unique_ptr<juce::AudioBuffer<float>> stretchBufferToRate (const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    int outputLength,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality = StretchQuality::dragOut);

/** The stretch of stretchBufferToRate (with equal rates, of stretchBuffer) written into `output`,
    whose length is the result's, beginning at frame `inputStart` of the loop: the loop is
    rotated, so output frame 0 is where the input's frame `inputStart` lands and the output runs
    round the loop from there, as seamless across the loop point as anywhere else.
    `framesReady` is told, from the stretching thread, how many frames from the start of `output`
    hold their final audio each time that grows, lastly the whole length, so that a reader may
    play them while the rest is still being made. The input is scaled by `inputGain` on its way
    in, so a loop held for others need not be copied to be normalised. Returns false where the
    others return none; `output` then holds a part of the stretch. Any thread but the audio
    thread. */
bool stretchLoopInto (juce::AudioBuffer<float>& output,
    const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    int inputStart,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    const std::function<void (int)>& framesReady,
    StretchQuality quality,
    float inputGain = 1.0f);

/** Output length of a stretch: ceil(numSamples × sourceBpm / targetBpm). Any thread. */
int stretchedLength (int numSamples, double sourceBpm, double targetBpm);

namespace qls::stretch_detail
{
    /** The Rubber Band options behind a quality setting. */
    int optionsFor (StretchQuality quality);

    /** The most parts an offline stretch of a long loop runs in at once (one per processor,
        each at least 3 s of the loop, 4 unless set): benchmarks measure the same stretch on
        fewer cores. Any thread. */
    void setMaxParallelParts (int parts);

    /** stretchBuffer with explicit Rubber Band options, and the circular padding optional, for
        measuring one setting against another (benchmarks). `framesStudied`, when given, follows
        how much of the (padded) input the study pass has read. */
    std::unique_ptr<juce::AudioBuffer<float>> stretchWithOptions (const juce::AudioBuffer<float>& input,
        double sampleRate,
        double sourceBpm,
        double targetBpm,
        double semitones,
        const std::function<bool()>& shouldAbort,
        int rubberBandOptions,
        bool circularPadding = true,
        int* framesStudied = nullptr);

    /** stretchBufferToRate with explicit Rubber Band options (benchmarks). */
    std::unique_ptr<juce::AudioBuffer<float>> stretchToRateWithOptions (const juce::AudioBuffer<float>& input,
        double inputRate,
        double outputRate,
        int outputLength,
        double sourceBpm,
        double targetBpm,
        double semitones,
        const std::function<bool()>& shouldAbort,
        int rubberBandOptions);
}
