#include "QlsRateFoldedStretch.h"

#include <cmath>

namespace
{
    bool tempoInRange (double bpm) { return bpm > 20.0 && bpm < 500.0; }
}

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
    if (! (inputRate > 0.0 && outputRate > 0.0))
        return {};

    if (inputRate == outputRate)
        return stretchBuffer (input, outputRate, sourceBpm, targetBpm, semitones, shouldAbort, quality);

    if (! (tempoInRange (sourceBpm) && tempoInRange (targetBpm)))
    {
        juce::Logger::writeToLog ("Restretch bpms out of range.");
        return {};
    }

    // Read at outputRate, the input plays faster by rateRatio and higher by the same factor; the
    // stretch lengthens it back and the pitch shift lowers it back. The stretcher sees only the
    // tempo ratio, so the pair handed to it is chosen to stay inside its range.
    const auto rateRatio = outputRate / inputRate;
    auto source = sourceBpm * rateRatio;
    auto target = targetBpm;

    if (! tempoInRange (source))
    {
        source = sourceBpm;
        target = targetBpm / rateRatio;
    }

    const auto foldedSemitones = semitones - 12.0 * std::log2 (rateRatio);
    auto result = stretchBuffer (input, outputRate, source, target, foldedSemitones, shouldAbort, quality);

    // The stretcher's own ceil works on the folded tempos, which may land one sample off.
    if (result != nullptr)
        result->setSize (result->getNumChannels(), stretchedLengthToRate (input.getNumSamples(), inputRate, outputRate, sourceBpm, targetBpm), true, true);

    return result;
}
