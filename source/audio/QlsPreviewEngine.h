#pragma once

#include "audio/QlsPlayback.h"

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** The preview branch of the processor's block callback: takes hand-overs from the playback
    front and mixes the current preview into the host's output, in step with the host's bars
    while the host plays and once through from a seek point while it is stopped. Owned by the
    processor; runs on the audio thread, where it takes no lock and allocates nothing.
*/
class QlsPreviewEngine
{
public:
    explicit QlsPreviewEngine (QlsPlayback& playback);

    /** New rate for the engine and the playback front. Prepare thread, never concurrent with
        processBlock. */
    void prepare (double sampleRate);

    /** Takes a waiting hand-over and mixes the preview into `hostBuffer`. `captureStartPpq` is
        where the last capture started (-1 for none), used when `syncEnabled`. Audio thread. */
    void processBlock (juce::AudioBuffer<float>& hostBuffer,
        const juce::AudioPlayHead::CurrentPositionInfo& position,
        bool syncEnabled,
        double captureStartPpq) noexcept;

    /** Mixes one block of the current preview at the position the host's play head gives (or
        from the stored read position while the host is stopped); with `fadeOut` the block fades
        to silence and the loop does not wrap. Audio thread, within processBlock. */
    void continuePlayback (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept;

    /** Read position inside the current preview. Audio thread (tests between blocks). */
    int getPreviewPosition() const noexcept { return previewPosition; }

    /** The loop length in quarter notes for a buffer of `beats` whole beats and bars of
        `barLength` quarter notes: the first of 1, 2, 4, 8 or 16 bars that holds it, else a
        multiple of 4 bars. Any thread. */
    static double loopLengthInQuarters (double beats, double barLength) noexcept;

    /** Where a preview of `length` frames at `sampleRate` plays for a host at `ppq` and `bpm`
        with bars of `barLength` quarter notes: loops of loopLengthInQuarters, restarting at every
        multiple of it, or on the bars of `syncStartPpq` when that is above 0. Any thread. */
    static int loopPosition (double ppq, double bpm, double barLength, double syncStartPpq, int length, double sampleRate) noexcept;

private:
    /** Adds `count` frames of the preview from `loopStart` frames into the loop (round the loop
        from the buffer's own start), leaving out frames not yet ready. */
    void mix (juce::AudioBuffer<float>& hostBuffer, int hostStart, int loopStart, int count, bool fadeOut) noexcept;
    void playWhileStopped (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept;
    void playInStep (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept;

    QlsPlayback& playback;
    double sampleRate = 48000.0;
    int previewPosition = 0;

    // The current block's play head and sync values, for continuePlayback.
    const juce::AudioPlayHead::CurrentPositionInfo* position = nullptr;
    bool sync = true;
    double captureStart = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsPreviewEngine)
};
