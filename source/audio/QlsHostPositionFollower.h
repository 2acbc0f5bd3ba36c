#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** Gives the block callback a host position in every block where the host sends one only now and
    then. Owned by the processor; audio thread only.

    An LV2 host sends the transport's position when it changes (a start or stop, a locate, a new
    tempo or meter), not in every block, and JUCE's LV2 wrapper hands the processor only what
    arrived in the block. Between two messages the position is the last one moved on by the blocks
    since, at the host's tempo while the transport plays. Ardour sends the bar and the beat within
    the bar, which the wrapper does not read as a position in quarter notes; the position then
    comes from the sample position at the tempo (exact on a timeline of one tempo, which is what
    the capture's and the preview's bar arithmetic assumes too).
*/
class QlsHostPositionFollower
{
public:
    using Position = juce::AudioPlayHead::PositionInfo;

    /** The position for a block of `numSamples` at `sampleRate`: `fromHost` when the host sent
        one in this block, otherwise the last one moved on to this block's start. Nothing until the
        host has sent a first position. Audio thread; never allocates. */
    juce::Optional<Position> follow (const juce::Optional<Position>& fromHost, int numSamples, double sampleRate) noexcept;

    /** True while the host has sent no position yet and has run less than a second of audio at
        `sampleRate` through follow: a host may run a few blocks before its transport's first
        one (Ardour runs one to measure the latency as it adds the plug-in). Audio thread. */
    bool isWaitingForFirstPosition (double sampleRate) const noexcept
    {
        return ! last.hasValue() && (double) samplesWithoutPosition < sampleRate;
    }

    /** Forgets the last position. Audio thread, or while no block runs. */
    void reset() noexcept
    {
        last = juce::nullopt;
        samplesWithoutPosition = 0;
    }

private:
    juce::Optional<Position> last;
    juce::int64 samplesSinceLast = 0;
    juce::int64 samplesWithoutPosition = 0;
};
