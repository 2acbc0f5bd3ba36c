#include "LoopSynth.h"

#include "LibraryPlan.h"
#include "PluckedString.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace qsv
{

    namespace
    {
        struct Noise
        {
            uint64_t state;
            float next()
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return (float) ((double) (state >> 11) / 4503599627370496.0 - 1.0);
            }
        };

        double midiToHz (double midi)
        {
            return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
        }

        // 16-step patterns per instrument (1 = note on the step).
        const int keysPatterns[4][16] = { { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, { 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0 },
            { 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0 }, { 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0 } };
        const int bassPatterns[4][16] = { { 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 },
            { 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0 }, { 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0 } };
        const int pluckPatterns[4][16] = { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 },
            { 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0 }, { 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0 } };
        // Drums: kick, snare, hat rows, by feel (LibraryPlan names them). A swung pattern
        // plays its off-beat eighths (step 2 of each beat) a third of a beat late; the
        // waltz is a 3/4 bar of 12 steps.
        struct DrumPattern
        {
            int rows[3][16];
            bool swung;
            int barSteps;
        };
        const DrumPattern drumPatterns[8] = {
            // four-on-the-floor: kick on every beat, open hats between
            { { { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }, { 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0 } }, false, 16 },
            // backbeat: snare on 2 and 4
            { { { 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 } }, false, 16 },
            // sixteenths
            { { { 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1 }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } }, false, 16 },
            // half-time: kick on 1, snare on 3 only
            { { { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 } }, false, 16 },
            // breakbeat
            { { { 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0 }, { 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1 } }, false, 16 },
            // syncopated
            { { { 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0 }, { 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1 } }, false, 16 },
            // shuffle: a backbeat with swung eighths
            { { { 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 } }, true, 16 },
            // waltz: kick on 1, snare on 2 and 3
            { { { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 } }, false, 12 },
        };

        const int majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
        const int minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };
        // Scale degrees (0-based) per bar; every progression starts on the tonic and
        // returns to it.
        const int majorProgressions[3][4] = { { 0, 4, 5, 3 }, { 0, 3, 0, 4 }, { 0, 5, 3, 4 } };
        const int minorProgressions[3][4] = { { 0, 5, 2, 6 }, { 0, 3, 0, 4 }, { 0, 3, 5, 4 } };

        /** The MIDI note of the tonic the voices are built on: they sit in one octave
            around middle C whatever the key, so that a transposition moves them by at
            most half an octave. The bass plays an octave lower. */
        int voiceBase (int tonic)
        {
            const int pitchClass = ((tonic % 12) + 12) % 12;
            return 60 + pitchClass - (pitchClass > 6 ? 12 : 0);
        }

        void addTone (std::vector<float>& out, double rate, size_t start, double seconds, double hz, float gain,
            const float* harmonics, int harmonicCount, double decay, double attack)
        {
            const auto length = std::min (out.size() - std::min (out.size(), start), (size_t) (seconds * rate));
            for (int h = 0; h < harmonicCount; ++h)
            {
                const double f = hz * (h + 1);
                if (f > rate * 0.45)
                    break;
                const double w = 2.0 * M_PI * f / rate;
                const double dh = decay / (1.0 + 0.5 * h); // upper partials fade sooner
                for (size_t i = 0; i < length; ++i)
                {
                    const double t = (double) i / rate;
                    double env = std::exp (-t / dh);
                    if (attack > 0 && t < attack)
                        env *= t / attack;
                    const double release = std::min (1.0, ((double) (length - i)) / (0.01 * rate));
                    out[start + i] += (float) (gain * harmonics[h] * env * release * std::sin (w * (double) i));
                }
            }
        }

        void addDrum (std::vector<float>& out, double rate, size_t start, int voice, Noise& noise)
        {
            const double seconds = voice == 0 ? 0.35 : voice == 1 ? 0.2
                                                                  : 0.05;
            const auto length = std::min (out.size() - std::min (out.size(), start), (size_t) (seconds * rate));
            double phase = 0, lastNoise = 0;
            for (size_t i = 0; i < length; ++i)
            {
                const double t = (double) i / rate;
                float v = 0;
                if (voice == 0)
                {
                    const double f = 50.0 + 100.0 * std::exp (-t / 0.04);
                    phase += 2.0 * M_PI * f / rate;
                    v = (float) (0.9 * std::sin (phase) * std::exp (-t / 0.12));
                }
                else if (voice == 1)
                {
                    phase += 2.0 * M_PI * 185.0 / rate;
                    const double n = noise.next();
                    v = (float) ((0.35 * std::sin (phase) + 0.5 * n) * std::exp (-t / 0.06));
                }
                else
                {
                    const double n = noise.next();
                    v = (float) (0.35 * (n - lastNoise) * std::exp (-t / 0.015)); // first difference: only highs remain
                    lastNoise = n;
                }
                out[start + i] += v;
            }
        }
    } // namespace

    std::vector<std::vector<int>> LoopSynth::chords (const LoopRecipe& recipe)
    {
        const int* scale = recipe.minor ? minorScale : majorScale;
        const auto& progression = recipe.minor ? minorProgressions[recipe.progression % 3] : majorProgressions[recipe.progression % 3];
        std::vector<std::vector<int>> out;
        for (int half = 0; half < recipe.bars * 2; ++half)
        {
            // Two-bar loops play the tonic, then the subdominant and the dominant: the tonic
            // and subdominant alone are also the dominant and tonic of the key a fifth
            // lower, and leave the scale's fourth and seventh unsounded.
            const int bar = half / 2;
            const int degree = recipe.bars == 2 ? (bar == 0 ? 0 : half == 2 ? 3
                                                                            : 4)
                                                : progression[bar % 4];
            std::vector<int> chord;
            for (int k = 0; k < 3; ++k)
            {
                const int d = degree + 2 * k;
                chord.push_back (scale[d % 7] + 12 * (d / 7));
            }
            out.push_back (chord);
        }
        return out;
    }

    std::vector<LoopSynth::Note> LoopSynth::bassLine (const LoopRecipe& recipe, int transpose)
    {
        std::vector<Note> line;
        if (recipe.instrument != Instrument::bass)
            return line;
        const auto progression = chords (recipe);
        const int base = voiceBase (recipe.keyPitch + transpose);
        const auto& written = bassPatterns[recipe.pattern % 4];
        for (int bar = 0; bar < recipe.bars; ++bar)
        {
            // A bar that changes chord at its half plays the fuller half of its pattern under
            // both chords: a pattern with one hit in a half stated that half's chord by its
            // root alone, and a two-bar loop's half-bar IV so was heard as no chord at all.
            const bool changes = progression[(size_t) bar * 2 + 1] != progression[(size_t) bar * 2];
            std::array<int, 16> pattern {};
            std::copy (written, written + 16, pattern.begin());
            if (changes)
            {
                const auto first = std::accumulate (written, written + 8, 0), second = std::accumulate (written + 8, written + 16, 0);
                const int from = second > first ? 8 : 0;
                for (int s = 0; s < 8; ++s)
                    pattern[(size_t) s] = pattern[(size_t) s + 8] = written[from + s];
            }
            for (int step = 0; step < 16; ++step)
            {
                if (pattern[(size_t) step] == 0)
                    continue;
                // Root, third, fifth and the root an octave up, so that a bass line alone still
                // tells major from minor and the roots, which carry the chords, outweigh the
                // thirds. (Root, third, fifth, third sounded a chord's third twice as often as
                // its root: over a bar of I the key's third was its loudest note, and two-bar
                // loops were read in the key of V.) The riff starts again on every half bar,
                // so that each chord is entered on its root and beat 3 is heard from the root
                // too: counted from the bar, a chord of the second half came in on its third
                // (the dominant on the leading tone), and a sparse pattern's third alone on
                // beat 3 named another chord.
                const int halfStart = step >= 8 ? 8 : 0;
                int hit = 0;
                for (int s = halfStart; s < step; ++s)
                    hit += pattern[(size_t) s];
                const auto& chord = progression[(size_t) bar * 2 + (step >= 8 ? 1 : 0)];
                const int tone = hit % 4 == 3 ? chord[0] + 12 : chord[(size_t) (hit % 4)];
                line.push_back ({ bar * 16 + step, base - 12 + tone });
            }
        }
        return line;
    }

    MonoAudio LoopSynth::render (const LoopRecipe& recipe, double rate, int transpose)
    {
        MonoAudio audio;
        audio.sampleRate = rate;
        const double stepSeconds = 60.0 / recipe.bpm / 4.0;
        const auto stepSamples = [&] (double step)
        { return (size_t) std::llround (step * stepSeconds * rate); };
        const int barSteps = recipe.beatsPerBar * 4;
        audio.samples.assign (stepSamples (recipe.bars * barSteps), 0.0f);
        auto& out = audio.samples;
        Noise noise { recipe.seed | 1 };

        const float keysHarm[] = { 1.0f, 0.45f, 0.25f, 0.12f, 0.06f };
        const float bassHarm[] = { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.16f };
        const float padHarm[] = { 1.0f, 0.3f, 0.15f, 0.08f };
        const int tonic = recipe.keyPitch + transpose;

        if (recipe.instrument == Instrument::drums)
        {
            const auto& p = drumPatterns[recipe.pattern % 8];
            for (int bar = 0; bar < recipe.bars; ++bar)
                for (int step = 0; step < p.barSteps; ++step)
                    for (int voice = 0; voice < 3; ++voice)
                        if (p.rows[voice][step] != 0)
                            addDrum (out, rate, stepSamples (bar * p.barSteps + step + (p.swung && step % 4 == 2 ? 2.0 / 3.0 : 0.0)), voice, noise);
        }
        else
        {
            const auto progression = chords (recipe);
            for (int bar = 0; bar < recipe.bars; ++bar)
            {
                const auto& firstHalf = progression[(size_t) bar * 2];
                const bool changes = progression[(size_t) bar * 2 + 1] != firstHalf;
                const int base = voiceBase (tonic);
                for (int step = 0; step < 16; ++step)
                {
                    const auto& chord = progression[(size_t) bar * 2 + (step >= 8 ? 1 : 0)];
                    const size_t at = stepSamples (bar * 16 + step);
                    switch (recipe.instrument)
                    {
                        case Instrument::keys:
                            if (keysPatterns[recipe.pattern % 4][step] != 0)
                                for (int note : chord)
                                    addTone (out, rate, at, stepSeconds * 4, midiToHz (base + note), 0.22f, keysHarm, 5, 0.5, 0.0);
                            break;
                        case Instrument::bass:
                            break; // played from its stated line below
                        case Instrument::pad:
                            if (step == 0 || (step == 8 && changes))
                            {
                                const double held = stepSeconds * (changes ? 8 : 16);
                                for (int note : chord)
                                    addTone (out, rate, at, held, midiToHz (base + note), 0.18f, padHarm, 4, 8.0, 0.25);
                                addTone (out, rate, at, held, midiToHz (base - 12 + chord[0]), 0.18f, padHarm, 4, 8.0, 0.25);
                            }
                            break;
                        case Instrument::pluck:
                            if (pluckPatterns[recipe.pattern % 4][step] != 0)
                            {
                                // The notes follow the hits, not the steps: a pattern whose hits
                                // fall every third step would otherwise cycle root and fifth only
                                // and never sound the third that gives the loop its mode.
                                int hit = 0;
                                for (int s = 0; s < step; ++s)
                                    hit += pluckPatterns[recipe.pattern % 4][s];
                                const int note = chord[(size_t) (hit % 3)] + ((hit / 3) % 2) * 12;
                                addPluckedString (out, rate, at, (size_t) (stepSeconds * 3 * rate), midiToHz (base + note), 0.5f, 0.996f, [&]
                                    { return noise.next(); });
                            }
                            break;
                        case Instrument::drums:
                            break;
                    }
                }
            }
        }

        if (recipe.instrument == Instrument::bass)
            for (const auto& note : bassLine (recipe, transpose))
                addTone (out, rate, stepSamples (note.step), stepSeconds * 2, midiToHz (note.midi), 0.6f, bassHarm, 6, 0.35, 0.0);

        float peak = 0;
        for (float s : out)
            peak = std::max (peak, std::abs (s));
        if (peak > 0)
            for (auto& s : out)
                s *= 0.8f / peak;
        return audio;
    }

} // namespace qsv
