#include "KeyDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
        // Learnt and tuned by `qsv_key_report --variants 8 --seed 7 --tune` (192 captures).
        // The chords' share in choosing the scale (0.5) was set apart from the tuner, which
        // moved five other weights with it for two captures more on seed 7: alone it adds
        // two exact keys on seed 7 and four on seed 1 (with the key set's guitar still sharp),
        // and changes none on seed 3. With the harmony read by half bars the weights of the
        // evidence within the scale were searched again (`--tune-home`, seed 7): the best
        // set gained two captures there and lost on seeds 1 and 3, so these stay.
        static const KeyModel model {
            { 6.00f, 0.58f, 2.73f, 0.52f, 3.63f, 2.70f, 0.63f, 4.93f, 0.59f, 3.33f, 0.63f, 2.01f },
            { 6.00f, 0.70f, 2.46f, 4.19f, 0.60f, 2.88f, 0.65f, 4.83f, 2.98f, 0.63f, 1.97f, 1.36f },
            1.0f, 0.0f, 0.75f, 0.25f, 0.5f, 2.0f, 2.0f, 0.0f, 0.0f, 0.5f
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

        /** How clearly a stretch of music sounds the triad on `root` with the given third
            (3 or 4 semitones), helped by its bass; above 0.6 it is named. */
        float triadFit (const std::array<float, 12>& chroma, const std::array<float, 12>& bass, int root, int third, float bassWeight)
        {
            return (at (chroma, root) + at (chroma, root + third) + at (chroma, root + 7)) / std::sqrt (3.0f) + bassWeight * at (bass, root);
        }

        // Naming any triad (to test a scale by its chords), the bass tells a triad from the
        // one a third away that shares two of its notes. Naming a chord within the scale it
        // counts half as much: inversions and voice leading put a third or fifth in the bass,
        // and at full weight a first-inversion I was named iii and a IV in first inversion vi
        // (on the key set's seed 3 this named 6 more keys' modes right and cost none).
        constexpr float triadBass = 0.2f, scaleChordBass = 0.1f;

        /** The scale chord a stretch sounds, or none when no chord fits it clearly. */
        int chordOf (const std::array<float, 12>& chroma, const std::array<float, 12>& bass, int scale)
        {
            int best = none;
            float bestFit = 0.6f;
            for (int c = 0; c < 7; ++c)
            {
                const float fit = triadFit (chroma, bass, scale + scaleChords[c].root, scaleChords[c].third, scaleChordBass);
                if (fit > bestFit)
                {
                    bestFit = fit;
                    best = c;
                }
            }
            return best;
        }

        /** The major or minor triad a stretch sounds, whatever the key (the root times two,
            plus one for minor), or none when no triad fits it clearly. */
        int triadOf (const std::array<float, 12>& chroma, const std::array<float, 12>& bass)
        {
            int best = none;
            float bestFit = 0.6f;
            for (int root = 0; root < 12; ++root)
                for (int minor = 0; minor < 2; ++minor)
                {
                    const float fit = triadFit (chroma, bass, root, minor != 0 ? 3 : 4, triadBass);
                    if (fit > bestFit)
                    {
                        bestFit = fit;
                        best = root * 2 + minor;
                    }
                }
            return best;
        }

        bool isScaleChord (int triad, int scale)
        {
            for (const auto& c : scaleChords)
                if ((scale + c.root) % 12 == triad / 2 && (c.third == 3) == (triad % 2 == 1))
                    return true;
            return false;
        }
        /** A stretch of the harmony that holds one chord: half a bar (in 3/4 the first two
            beats, then the third). Chords change on bar lines and half bars; a single beat of
            an arpeggio or a walking bass sounds two notes of its chord, which name another
            chord as often as their own, while half a bar sounds the chord whole. */
        struct Segment
        {
            std::array<float, 12> chroma {}, bass {};
            int beats = 0; // beats that sound anything
            bool barStart = false;
        };

        void normaliseInPlace (std::array<float, 12>& v)
        {
            float sum = 0;
            for (float x : v)
                sum += x * x;
            if (sum > 0)
                for (auto& x : v)
                    x /= std::sqrt (sum);
        }

        std::vector<Segment> segments (const AudioFeatures& f)
        {
            const size_t beats = std::min (f.beatChroma.size(), f.beatBass.size());
            const size_t barBeats = (size_t) std::max (1, f.beatsPerBar);
            std::vector<Segment> out;
            for (size_t b = 0; b < beats;)
            {
                const size_t inBar = b % barBeats;
                const size_t length = inBar == 0 ? std::min<size_t> (2, barBeats) : barBeats - inBar;
                Segment s;
                s.barStart = inBar == 0;
                for (size_t k = b; k < std::min (beats, b + length); ++k)
                {
                    if (empty (f.beatChroma[k]))
                        continue;
                    for (size_t i = 0; i < 12; ++i)
                    {
                        s.chroma[i] += f.beatChroma[k][i];
                        s.bass[i] += f.beatBass[k][i];
                    }
                    ++s.beats;
                }
                normaliseInPlace (s.chroma);
                normaliseInPlace (s.bass);
                out.push_back (s);
                b += length;
            }
            return out;
        }
    } // namespace

    std::vector<int> KeyDetector::heardTriads (const AudioFeatures& f)
    {
        std::vector<int> out;
        for (const auto& s : segments (f))
            out.push_back (triadOf (s.chroma, s.bass));
        return out;
    }

    std::array<float, 12> KeyDetector::scaleFits (const AudioFeatures& f, const KeyModel& model)
    {
        std::vector<std::pair<int, int>> triads; // triad, beats
        int beats = 0;
        for (const auto& s : segments (f))
            if (const int triad = triadOf (s.chroma, s.bass); triad != none)
            {
                triads.push_back ({ triad, s.beats });
                beats += s.beats;
            }
        std::array<float, 12> fits {};
        for (int pitch = 0; pitch < 12; ++pitch)
        {
            int inScale = 0;
            for (const auto& [triad, length] : triads)
                inScale += isScaleChord (triad, pitch) ? length : 0;
            fits[(size_t) pitch] = std::max (correlation (f.chroma, model.major, pitch), correlation (f.chroma, model.minor, (pitch + 9) % 12))
                + model.scale * correlation (f.chroma, diatonic, pitch)
                + (beats == 0 ? 0.0f : model.chords * (float) inScale / (float) beats);
        }
        return fits;
    }

    HomeTerms KeyDetector::homeTerms (const AudioFeatures& f, const KeyModel& model)
    {
        HomeTerms t;
        // First the scale: the major key or its relative minor whose profile fits the
        // whole chroma best, together with how many of the beats sound one of the scale's
        // chords. Scales a fifth apart share six notes, and music that sounds the seventh
        // one only in passing (or under drums that blur the chroma) fits both nearly alike in its notes; in its chords it does not, as IV of the
        // one scale is not a chord of the other. Tonic evidence never moves the scale, only
        // the home in it, so an opening on IV or a closing on V cannot make a key a fifth off.
        const auto fits = scaleFits (f, model);
        t.scale = (int) (std::max_element (fits.begin(), fits.end()) - fits.begin());

        const auto stretches = segments (f);
        // The opening chord: the first half bar where the harmony is known beat by beat
        // (three beats ran into the second chord of a bar that changes at its half), else
        // the opening bar.
        const auto& firstChroma = ! stretches.empty() && ! empty (stretches.front().chroma) ? stretches.front().chroma : f.firstChroma;
        t.haveBass = ! empty (f.bassChroma);
        t.haveFirst = ! empty (firstChroma);
        t.haveLast = ! empty (f.lastChroma);
        for (int m = 0; m < 2; ++m)
        {
            const int pitch = m == 0 ? t.scale : (t.scale + 9) % 12;
            const auto& profile = m == 0 ? model.major : model.minor;
            const auto& triad = m == 0 ? majorTriad : minorTriad;
            t.profile[(size_t) m] = correlation (f.chroma, profile, pitch);
            t.bass[(size_t) m] = t.haveBass ? correlation (f.bassChroma, profile, pitch) : 0.0f;
            t.first[(size_t) m] = t.haveFirst ? correlation (firstChroma, triad, pitch) : 0.0f;
            t.last[(size_t) m] = t.haveLast ? correlation (f.lastChroma, triad, pitch) : 0.0f;
        }

        // The harmony half bar by half bar, each named by the scale chord it sounds. A major
        // key that opens on vi still sounds its I longer, resolves V to I and has its
        // root in the bass on more bar lines; a minor key the same for i, and it often
        // raises its seventh.
        int named = 0, onTonic = 0, onRelative = 0, changes = 0, bars = 0;
        float resolutions = 0, barRoots = 0;
        int previous = none;
        for (const auto& s : stretches)
        {
            if (s.barStart && ! empty (s.bass))
            {
                barRoots += at (s.bass, t.scale) - at (s.bass, t.scale + 9);
                ++bars;
            }
            const int chord = chordOf (s.chroma, s.bass, t.scale);
            if (chord == none)
                continue;
            named += s.beats;
            onTonic += chord == tonicI ? s.beats : 0;
            onRelative += chord == vi ? s.beats : 0;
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
            float score = model.profile * t.profile[i] + model.bass * t.bass[i] + model.first * t.first[i] + model.last * t.last[i];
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
