#pragma once

#include "AudioFeatures.h"

#include <array>
#include <vector>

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
        float profile = 1.0f;                     // weight of the whole chroma's fit to each profile, within the scale
        float bass = 0.0f;                        // weight of the bass line's fit to the profile
        float first = 0.0f;                       // weight of the opening bar's fit to the tonic triad
        float last = 0.0f;                        // weight of the closing bar's fit to the tonic triad
        float scale = 0.0f;                       // weight of the plain scale's fit when choosing the scale
        // The harmony over time, each for the major reading against its relative minor:
        float duration = 0.0f; // how much longer the tonic chord sounds than the relative minor's
        float cadence = 0.0f;  // which of the two the chord changes resolve to
        float barBass = 0.0f;  // which of the two roots the bass sounds at bar lines
        float leading = 0.0f;  // the minor's raised seventh (against the major reading)
        float chords = 0.0f;   // weight, when choosing the scale, of the share of beats whose chord is one of the scale's

        /** The model the service uses: profiles learnt from a varied set of rendered
            progressions (not the loop library), weights tuned on it. */
        static const KeyModel& standard();
    };

    /** What decides home within the chosen scale, for its major key (index 0) and its
        relative minor (index 1); the time terms are signed, positive for the major key. */
    struct HomeTerms
    {
        int scale = 0; // tonic of the major key
        std::array<float, 2> profile {}, bass {}, first {}, last {};
        bool haveBass = false, haveFirst = false, haveLast = false;
        float duration = 0.0f, cadence = 0.0f, barBass = 0.0f, leading = 0.0f;
    };

    /** Finds the key of a capture. The whole capture's chroma, correlated with the 24
        rotations of a major and a minor profile, narrows the key to a scale; within a
        scale a major key and its relative minor share their notes, so what decides
        between them is what a listener hears as home: which tonic chord sounds longest,
        where the chord changes resolve, the bass at bar lines, the minor's leading tone,
        the bass line and the chord the music starts on. */
    class KeyDetector
    {
    public:
        static KeyEstimate detect (const AudioFeatures& features, const KeyModel& model = KeyModel::standard());

        /** The two steps apart: the scale and the evidence within it (which depends on the
            model's profiles and scale weight only), then the weighing of that evidence. */
        /** How well each of the twelve major scales (by its tonic) fits: the profiles,
            the plain scale and the share of beats that sound one of its chords. */
        static std::array<float, 12> scaleFits (const AudioFeatures& features, const KeyModel& model);
        /** The triad each stretch of the harmony sounds (half a bar), as its root times two
            plus one for minor, or -1 where none fits clearly. */
        static std::vector<int> heardTriads (const AudioFeatures& features);
        static HomeTerms homeTerms (const AudioFeatures& features, const KeyModel& model);
        static KeyEstimate decide (const HomeTerms& terms, const KeyModel& model);

        /** Profile fit only, for a chroma vector without any tonic evidence. */
        static KeyEstimate detect (const std::array<float, 12>& chroma);

        /** Pearson correlation of a and b rotated up by `rotation` semitones. */
        static float correlation (const std::array<float, 12>& a, const std::array<float, 12>& b, int rotation);
    };

} // namespace qsv
