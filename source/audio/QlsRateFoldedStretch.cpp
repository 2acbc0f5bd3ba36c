/*
 * Turns the two rates and two tempi into one output length, then leaves the audio work to the
 * overload that takes that length.
 */
#include "QlsRateFoldedStretch.h"

#include <cmath>

// Rounds up, so a part frame still gets a whole one: 100 samples from 44.1 to 48 kHz at an
// unchanged tempo come to 108.84, hence 109.
int stretchedLengthToRate (int numSamples, double inputRate, double outputRate, double sourceBpm, double targetBpm)
{
    // One division of two products: whole-number cases stay exact (470400 samples at 44.1 kHz,
    // to 48 kHz and 90 -> 120 bpm, is 384000, not one more).
    return (int) std::ceil (((double) numSamples * outputRate * sourceBpm) / (inputRate * targetBpm));
}

std::unique_ptr<juce::AudioBuffer<float>> stretchBufferToRate (const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality)
{
    // Negated as a whole so that a NaN rate, which fails every comparison, is refused too.
    if (! (inputRate > 0.0 && outputRate > 0.0))
        return {};

    if (inputRate == outputRate)
        return stretchBuffer (input, outputRate, sourceBpm, targetBpm, semitones, shouldAbort, quality);

    // The extra length argument selects the other overload, so this is not recursion; that one
    // checks the tempo range.
    return stretchBufferToRate (input, inputRate, outputRate, stretchedLengthToRate (input.getNumSamples(), inputRate, outputRate, sourceBpm, targetBpm),
        sourceBpm, targetBpm, semitones, shouldAbort, quality);
}
