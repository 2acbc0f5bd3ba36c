#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qls::test
{
    /** A sine of `frequency` on every channel. */
    juce::AudioBuffer<float> makeSine (int channels, int samples, double sampleRate, double frequency, float amplitude);

    /** Four tones near 220, 277, 330 and 440 Hz, each tuned to complete whole cycles in `samples`,
        so that the buffer loops without a seam. */
    juce::AudioBuffer<float> makeChord (int channels, int samples, double sampleRate, float amplitude);

    /** Silence with a decaying noise burst of `clickLength` samples every `interval` samples,
        starting at sample 0: a stand-in for a drum loop. */
    juce::AudioBuffer<float> makeClicks (int channels, int samples, int interval, int clickLength);

    /** Frequency from the rising zero crossings of one channel, interpolated between samples. */
    double zeroCrossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate);

    /** RMS level of a stretch of one channel in dB (-200 for silence). */
    double rmsDecibels (const juce::AudioBuffer<float>& buffer, int channel, int start, int length);

    /** The largest difference between neighbouring samples of one channel. */
    float largestStep (const juce::AudioBuffer<float>& buffer, int channel);

    /** How far a stretch of one channel is from a pure sine of `frequency`: the level of what is
        left after removing the best-fitting sine of that frequency, in dB under the signal. */
    double toneResidualDecibels (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate, double frequency, int start, int length);

    /** First sample at or after `from` whose magnitude exceeds `threshold`, or -1. */
    int firstOnsetAfter (const juce::AudioBuffer<float>& buffer, int channel, int from, float threshold);
}
