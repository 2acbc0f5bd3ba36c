#include "KeyDetector.h"

#include <algorithm>
#include <cmath>

namespace qsv
{

    namespace
    {
        // Tonic triads: a bar that sounds them is heard as home.
        constexpr std::array<float, 12> majorTriad { 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0 };
        constexpr std::array<float, 12> minorTriad { 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0 };
        // The major scale: the notes a key and its relative minor share.
        constexpr std::array<float, 12> diatonic { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };

        bool empty (const std::array<float, 12>& v)
        {
            for (float x : v)
                if (x > 0)
                    return false;
            return true;
        }
    } // namespace

    const KeyModel& KeyModel::standard()
    {
        // Learnt and tuned by `qsv_key_report --variants 8 --seed 7 --tune` (192 captures). The
        // closing bar came out weightless: a loop ends on the turnaround back to its start.
        static const KeyModel model {
            { 6.00f, 0.58f, 2.73f, 0.52f, 3.63f, 2.70f, 0.63f, 4.93f, 0.59f, 3.33f, 0.63f, 2.01f },
            { 6.00f, 0.70f, 2.46f, 4.19f, 0.60f, 2.88f, 0.65f, 4.83f, 2.98f, 0.63f, 1.97f, 1.36f },
            0.0f, 0.75f, 0.25f, 0.5f, 2.0f, 2.0f, 0.0f, 0.0f
        };
        return model;
    }

    std::string keyName (int pitch, bool minor)
    {
        static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        return std::string (names[((pitch % 12) + 12) % 12]) + (minor ? "m" : "");
    }

    float KeyDetector::correlation (const std::array<float, 12>& a, const std::array<float, 12>& b, int rotation)
    {
        float meanA = 0, meanB = 0;
        for (int i = 0; i < 12; ++i)
        {
            meanA += a[(size_t) i];
            meanB += b[(size_t) i];
        }
        meanA /= 12.0f;
        meanB /= 12.0f;
        float num = 0, da = 0, db = 0;
        for (int i = 0; i < 12; ++i)
        {
            const float x = a[(size_t) i] - meanA;
            const float y = b[(size_t) (((i - rotation) % 12 + 12) % 12)] - meanB;
            num += x * y;
            da += x * x;
            db += y * y;
        }
        if (da <= 0 || db <= 0)
            return 0.0f;
        return num / std::sqrt (da * db);
    }

    KeyEstimate KeyDetector::detect (const std::array<float, 12>& chroma)
    {
        AudioFeatures f;
        f.chroma = chroma;
        return detect (f);
    }

    namespace
    {
        // The chords a scale's music is made of, from the major key's tonic: I, ii, iii, IV,
        // V, vi, and the major chord on iii (the relative minor's dominant, with its
        // leading tone).
        struct Chord
        {
            int root, third;
        };
        constexpr Chord scaleChords[] = { { 0, 4 }, { 2, 3 }, { 4, 3 }, { 5, 4 }, { 7, 4 }, { 9, 3 }, { 4, 4 } };
        enum ChordName
        {
            tonicI,
            ii,
            iii,
            IV,
            V,
            vi,
            minorDominant,
            none = -1
        };

        float at (const std::array<float, 12>& v, int pitch)
        {
            return v[(size_t) (((pitch % 12) + 12) % 12)];
        }

        /** The scale chord a beat sounds, or none when no chord fits it clearly. */
        int chordOf (const std::array<float, 12>& chroma, const std::array<float, 12>& bass, int scale)
        {
            int best = none;
            float bestFit = 0.6f;
            for (int c = 0; c < 7; ++c)
            {
                const int root = scale + scaleChords[c].root;
                const float fit = (at (chroma, root) + at (chroma, root + scaleChords[c].third) + at (chroma, root + 7)) / std::sqrt (3.0f)
                    + 0.2f * at (bass, root);
                if (fit > bestFit)
                {
                    bestFit = fit;
                    best = c;
                }
            }
            return best;
        }
    } // namespace

    HomeTerms KeyDetector::homeTerms (const AudioFeatures& f, const KeyModel& model)
    {
        HomeTerms t;
        // First the scale: the major key or its relative minor whose profile fits the
        // whole chroma best. Tonic evidence never moves the scale, only the home in it,
        // so an opening on IV or a closing on V cannot make a key a fifth off.
        float bestFit = -2.0f;
        for (int pitch = 0; pitch < 12; ++pitch)
        {
            const float fit = std::max (correlation (f.chroma, model.major, pitch), correlation (f.chroma, model.minor, (pitch + 9) % 12))
                + model.scale * correlation (f.chroma, diatonic, pitch);
            if (fit > bestFit)
            {
                bestFit = fit;
                t.scale = pitch;
            }
        }

        t.haveBass = ! empty (f.bassChroma);
        t.haveFirst = ! empty (f.firstChroma);
        t.haveLast = ! empty (f.lastChroma);
        for (int m = 0; m < 2; ++m)
        {
            const int pitch = m == 0 ? t.scale : (t.scale + 9) % 12;
            const auto& profile = m == 0 ? model.major : model.minor;
            const auto& triad = m == 0 ? majorTriad : minorTriad;
            t.profile[(size_t) m] = correlation (f.chroma, profile, pitch);
            t.bass[(size_t) m] = t.haveBass ? correlation (f.bassChroma, profile, pitch) : 0.0f;
            t.first[(size_t) m] = t.haveFirst ? correlation (f.firstChroma, triad, pitch) : 0.0f;
            t.last[(size_t) m] = t.haveLast ? correlation (f.lastChroma, triad, pitch) : 0.0f;
        }

        // The harmony beat by beat: each beat named by the scale chord it sounds. A major
        // key that opens on vi still sounds its I longer, resolves V to I and has its
        // root in the bass on more bar lines; a minor key the same for i, and it often
        // raises its seventh.
        const size_t beats = std::min (f.beatChroma.size(), f.beatBass.size());
        const size_t barBeats = (size_t) std::max (1, f.beatsPerBar);
        int named = 0, onTonic = 0, onRelative = 0, changes = 0, bars = 0;
        float resolutions = 0, barRoots = 0;
        int previous = none;
        for (size_t b = 0; b < beats; ++b)
        {
            if (b % barBeats == 0 && ! empty (f.beatBass[b]))
            {
                barRoots += at (f.beatBass[b], t.scale) - at (f.beatBass[b], t.scale + 9);
                ++bars;
            }
            const int chord = chordOf (f.beatChroma[b], f.beatBass[b], t.scale);
            if (chord == none)
                continue;
            ++named;
            onTonic += chord == tonicI ? 1 : 0;
            onRelative += chord == vi ? 1 : 0;
            if (previous != none && chord != previous)
            {
                ++changes;
                // Dominant to tonic, in either mode. IV to I is left out: it is also VI to
                // III in the relative minor, as common there (i-VI-III-VII) as in major.
                if (chord == tonicI && previous == V)
                    resolutions += 1.0f;
                else if (chord == vi)
                    resolutions -= previous == minorDominant ? 1.0f : previous == iii ? 0.7f
                                                                                      : 0.0f;
            }
            previous = chord;
        }
        t.duration = named > 0 ? (float) (onTonic - onRelative) / (float) named : 0.0f;
        t.cadence = changes > 0 ? resolutions / (float) changes : 0.0f;
        t.barBass = bars > 0 ? barRoots / (float) bars : 0.0f;
        // The raised seventh of the minor is the one note outside the scale it brings;
        // measured against the other notes outside the scale, so that noise and
        // mistuning do not count as leading tones.
        t.leading = at (f.chroma, t.scale + 8)
            - 0.25f * (at (f.chroma, t.scale + 1) + at (f.chroma, t.scale + 3) + at (f.chroma, t.scale + 6) + at (f.chroma, t.scale + 10));
        return t;
    }

    KeyEstimate KeyDetector::decide (const HomeTerms& t, const KeyModel& model)
    {
        KeyEstimate best;
        float bestScore = -1e9f;
        for (int m = 0; m < 2; ++m)
        {
            const auto i = (size_t) m;
            float score = t.profile[i] + model.bass * t.bass[i] + model.first * t.first[i] + model.last * t.last[i];
            if (m == 0)
                score += model.duration * t.duration + model.cadence * t.cadence + model.barBass * t.barBass - model.leading * t.leading;
            if (score > bestScore)
            {
                bestScore = score;
                best = { m == 0 ? t.scale : (t.scale + 9) % 12, m == 1, t.profile[i] };
            }
        }
        return best;
    }

    KeyEstimate KeyDetector::detect (const AudioFeatures& f, const KeyModel& model)
    {
        return decide (homeTerms (f, model), model);
    }

} // namespace qsv
