#pragma once

#include "../audio/AudioBuffer.h"
#include "AudioFeatures.h"

#include <array>
#include <vector>

namespace qsv
{

    /** Turns audio into AudioFeatures: chroma and key, tonality and tuning, and the
        rhythm pattern of one bar at a given tempo. Works at a low analysis rate
        (11025 Hz), which keeps every pitch that matters for the key and every onset
        while making a match request cheap. Stateless; safe from any thread. */
    class AudioAnalyser
    {
    public:
        static constexpr double analysisRate = 11025.0;

        // Raised whenever what analyse() gives for the same audio changes, so that
        // stored features are made again.
        static constexpr int featuresVersion = 2;

        static AudioFeatures analyse (const MonoAudio& audio, double bpm);

        /** Low-pass (two biquads) and linear-interpolating resampler. */
        static std::vector<float> downsample (const MonoAudio& audio, double rate);

        /** Peak levels of `count` equal slices of the audio, scaled to 0..10000. */
        static std::vector<int> waveGraph (const MonoAudio& audio, size_t count);

        /** Positive when the harmony changes on 3/4 bar lines more than on 4/4 ones. */
        static double harmonicMeterVote (const AudioFeatures& features);

    private:
        static void tonalAnalysis (const std::vector<float>& x, const std::vector<float>& sustained, double beatSeconds, AudioFeatures& features);
        /** Sets the harmonic share and harmonicity, and gives the part of `x` that sustains. */
        static std::vector<float> harmonicSplit (const std::vector<float>& x, AudioFeatures& features);
        static void rhythmAnalysis (const std::vector<float>& x, double beatSeconds, AudioFeatures& features);
    };

} // namespace qsv
