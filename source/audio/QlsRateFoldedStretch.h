#pragma once

#include "audio/QlsTimeStretcher.h"

//==============================================================================
/** stretchBuffer for a loop recorded at another sample rate than the one wanted: the rate
    change rides on the stretch (time ratio × outputRate / inputRate, pitch ÷ the same), so the
    audio goes through one high-quality pass instead of an interpolator that leaves images and
    then the stretcher.

    The result is at outputRate and has exactly
    ceil(N × outputRate / inputRate × sourceBpm / targetBpm) samples. Refused (none, with the
    stretcher's "Restretch bpms out of range." line) like stretchBuffer for a tempo outside
    (20, 500) bpm; also none on an abort or a rate that is not positive. With equal rates it is
    stretchBuffer itself.

    Any thread but the audio thread.
*/
std::unique_ptr<juce::AudioBuffer<float>> stretchBufferToRate (const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality);

/** Output length of stretchBufferToRate. Any thread. */
int stretchedLengthToRate (int numSamples, double inputRate, double outputRate, double sourceBpm, double targetBpm);
