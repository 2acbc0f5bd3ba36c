#pragma once

#include <vector>

namespace qsv
{

    /** Decoded or synthesised audio: mono samples at a sample rate. The service
        analyses and stores mono; full-quality files duplicate it to stereo. */
    struct MonoAudio
    {
        double sampleRate = 44100.0;
        std::vector<float> samples;

        double seconds() const { return sampleRate > 0 ? (double) samples.size() / sampleRate : 0.0; }
    };

} // namespace qsv
