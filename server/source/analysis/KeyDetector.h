#pragma once

#include "AudioFeatures.h"

#include <array>

namespace qsv
{

    struct KeyEstimate
    {
        int pitch = 0; // 0 = C
        bool minor = false;
        float strength = 0.0f; // Pearson correlation of the chroma with the winning profile
    };

    /** The key profiles and how much the tonic evidence counts against them. */
    struct KeyModel
    {
        std::array<float, 12> major {}, minor {}; // pitch-class weights from the tonic up
        float bass = 0.0f;                        // weight of the bass line's fit to the profile
        float first = 0.0f;                       // weight of the opening bar's fit to the tonic triad
        float last = 0.0f;                        // weight of the closing bar's fit to the tonic triad
        float scale = 0.0f;                       // weight of the plain scale's fit when choosing the scale

        /** The model the service uses: profiles learnt from a varied set of rendered
            progressions (not the loop library), weights tuned on it. */
        static const KeyModel& standard();
    };

    /** Finds the key of a capture. The whole capture's chroma, correlated with the 24
        rotations of a major and a minor profile, narrows the key to a scale; within a
        scale a major key and its relative minor share their notes, so what decides
        between them is what a listener hears as home: the bass line and the chords the
        music starts and ends on. */
    class KeyDetector
    {
    public:
        static KeyEstimate detect (const AudioFeatures& features, const KeyModel& model = KeyModel::standard());

        /** Profile fit only, for a chroma vector without any tonic evidence. */
        static KeyEstimate detect (const std::array<float, 12>& chroma);

        /** Pearson correlation of a and b rotated up by `rotation` semitones. */
        static float correlation (const std::array<float, 12>& a, const std::array<float, 12>& b, int rotation);
    };

} // namespace qsv
