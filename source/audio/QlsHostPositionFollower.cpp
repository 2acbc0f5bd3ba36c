/*
 * Stores each position the host sends as an anchor, with its quarter notes filled in where they
 * can be derived. A block without one gets a copy of the anchor moved on by the samples counted
 * since. The anchor itself is not advanced, so rounding does not build up over blocks. Every block
 * must pass through follow once, in order, or the count drifts.
 */
#include "QlsHostPositionFollower.h"

namespace
{
    /** The quarter notes of one bar of the position's meter, or 0 without a meter. */
    double quartersPerBar (const QlsHostPositionFollower::Position& position)
    {
        if (const auto sig = position.getTimeSignature(); sig.hasValue() && sig->denominator > 0)
            return sig->numerator * 4.0 / sig->denominator;

        return 0.0;
    }

    /** Fills in the position in quarter notes when the host sent only samples and bars. */
    void completeQuarterNotes (QlsHostPositionFollower::Position& position, double sampleRate)
    {
        if (position.getPpqPosition().hasValue())
            return;

        const auto bpm = position.getBpm();

        // Samples come first because they place the position inside the bar: 96000 at 48000 Hz and
        // 120 bpm is 2 s, so 4 quarter notes. The bar count gives only the bar's start: bar 2 in
        // 6/8 is 6.
        if (const auto samples = position.getTimeInSamples(); samples.hasValue() && bpm.hasValue() && *bpm > 0.0 && sampleRate > 0.0)
            position.setPpqPosition ((double) *samples / sampleRate * *bpm / 60.0);
        else if (const auto bar = position.getBarCount(); bar.hasValue() && quartersPerBar (position) > 0.0)
            position.setPpqPosition ((double) *bar * quartersPerBar (position));
    }
}

juce::Optional<QlsHostPositionFollower::Position> QlsHostPositionFollower::follow (const juce::Optional<Position>& fromHost,
    int numSamples,
    double sampleRate) noexcept
{
    if (fromHost.hasValue())
    {
        last = fromHost;
        completeQuarterNotes (*last, sampleRate);
        // The anchor is this block's start, so the next block lies numSamples later.
        samplesSinceLast = numSamples;
        return last;
    }

    if (! last.hasValue())
    {
        samplesWithoutPosition += numSamples;
        return juce::nullopt;
    }

    auto moved = *last;

    // A stopped transport stays where it stopped.
    if (moved.getIsPlaying() && samplesSinceLast > 0)
    {
        if (const auto samples = moved.getTimeInSamples())
            moved.setTimeInSamples (*samples + samplesSinceLast);

        if (const auto seconds = moved.getTimeInSeconds(); seconds.hasValue() && sampleRate > 0.0)
            moved.setTimeInSeconds (*seconds + (double) samplesSinceLast / sampleRate);

        const auto bpm = moved.getBpm();

        if (const auto ppq = moved.getPpqPosition(); ppq.hasValue() && bpm.hasValue() && sampleRate > 0.0)
            moved.setPpqPosition (*ppq + (double) samplesSinceLast / sampleRate * *bpm / 60.0);
    }

    // Counted after the move, since the result describes this block's start.
    samplesSinceLast += numSamples;
    return moved;
}
