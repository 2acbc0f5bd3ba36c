#include "LoopSynth.h"

#include "LibraryPlan.h"
#include "PluckedString.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qsv
{

    namespace
    {
        // A xorshift generator. A state of zero would yield zero for good, so the seed must be
        // non-zero.
        struct Noise
        {
            uint64_t state;
            float next()
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The top 53 bits divided by 2^52 span 0 to 2, shifted here to -1 to 1; a value of
                // 2^52 gives 0.
                return (float) ((double) (state >> 11) / 4503599627370496.0 - 1.0);
            }
        };

        // Note 69 is 440 Hz and twelve notes double the frequency, so 57 gives 220 Hz.
        double midiToHz (double midi)
        {
            return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
        }

        // The tonal patterns, one per feel (LibraryPlan's tonal pattern numbers are Feel values),
        // in three rows as a drum pattern has them: the low root (the voice's root an octave
        // down, where a kick sits), the stabs (the chord, or the riff an octave up, where a
        // snare sits) and light notes (a chord tone an octave up, short and soft, where the
        // hats sit). A swung pattern plays its off-beat eighths a third of a beat late; the
        // waltz is a 3/4 bar of 12 steps.
        struct TonalPattern
        {
            const char* rows[3];
            bool swung;
        };
        const TonalPattern tonalPatterns[(int) Feel::count] = {
            // four-on-the-floor: a root on every beat, stabs on 2 and 4, light off-beat eighths
            { { "x...x...x...x...", "....x.......x...", "..x...x...x...x." }, false },
            // backbeat: the root on 1 and 3 and its pickup, stabs on 2 and 4
            { { "x.......x.x.....", "....x.......x...", "..x...x...x...x." }, false },
            // half-time: a long root on 1 and a pickup to 4, one stab on 3
            { { "x.........x.....", "........x.......", "..x...x...x...x." }, false },
            // breakbeat: the root on 1, its and and the and of 3; stabs on 2, off the beat and on 4
            { { "x.x.......x.....", "....x..x.x..x...", "......x.......x." }, false },
            // shuffle: the backbeat's root and stabs over swung eighths
            { { "x.......x.x.....", "....x.......x...", "..x...x...x...x." }, true },
            // waltz, oom-pah-pah: the root on 1, stabs on 2 and 3 and a light pickup to the next
            // bar (light notes on every beat's off-beat would repeat over a 4/4 bar as well)
            { { "x...........", "....x.......", "........x.x." }, false },
        };

        const TonalPattern& tonalPattern (const LoopRecipe& recipe)
        {
            return tonalPatterns[(recipe.pattern % (int) Feel::count + (int) Feel::count) % (int) Feel::count];
        }

        bool hitAt (const TonalPattern& p, int row, int step)
        {
            return p.rows[row][step] == 'x';
        }

        /** Steps from `step` to the next hit of `row` (any row when -1), to the bar's end at most. */
        int stepsToNext (const TonalPattern& p, int row, int step, int barSteps)
        {
            for (int s = step + 1; s < barSteps; ++s)
                for (int r = 0; r < 3; ++r)
                    if ((row < 0 || r == row) && hitAt (p, r, s))
                        return s - step;
            return barSteps - step;
        }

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

        // Semitones above the tonic for each of the seven degrees.
        const int majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
        const int minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };
        // Scale degrees (0-based) per bar; every progression starts on the tonic and
        // returns to it.
        const int majorProgressions[3][4] = { { 0, 4, 5, 3 }, { 0, 3, 0, 4 }, { 0, 5, 3, 4 } };
        // Three rows like the major table, since recipe.progression indexes either one.
        const int minorProgressions[3][4] = { { 0, 5, 2, 6 }, { 0, 3, 0, 4 }, { 0, 3, 5, 4 } };

        /** The MIDI note of the tonic the voices are built on: they sit in one octave
            around middle C whatever the key, so that a transposition moves them by at
            most half an octave. The bass plays an octave lower. */
        int voiceBase (int tonic)
        {
            const int pitchClass = ((tonic % 12) + 12) % 12;
            return 60 + pitchClass - (pitchClass > 6 ? 12 : 0);
        }

        /** The low root of keys and pad: the chord's root from E2 up (82 to 156 Hz), where a
            kick is heard. An octave under the voices it lay as high as 350 Hz in some keys,
            where the kick's band heard only the onsets spread there; lower, below 80 Hz, a
            held root's few periods in an analysis frame beat from frame to frame like onsets. */
        int lowRoot (int midi)
        {
            return 40 + ((midi - 40) % 12 + 12) % 12;
        }

        void addTone (std::vector<float>& out, double rate, size_t start, double seconds, double hz, float gain,
            const float* harmonics, int harmonicCount, double decay, double attack, double releaseSeconds = 0.01)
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
                    const double release = std::min (1.0, ((double) (length - i)) / (releaseSeconds * rate));
                    out[start + i] += (float) (gain * harmonics[h] * env * release * std::sin (w * (double) i));
                }
            }
        }

        // voice is the row number in drumPatterns: 0, 1, or 2 for the last branch.
        void addDrum (std::vector<float>& out, double rate, size_t start, int voice, Noise& noise)
        {
            // There is no release fade here; at these lengths the envelopes have dropped to about
            // 5, 4 and 4 percent.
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
                    // The pitch falls from 150 Hz towards 50 Hz and is near 87 Hz after 40 ms.
                    // Because f changes, the phase is summed step by step; sin (2 pi f t) would
                    // sweep wrongly.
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

    namespace
    {
        /** Steps from `step` until the chord sounding there gives way (at the half bar when
            the bar changes chord, else at the bar's end): no note rings into another chord. */
        int stepsToChordEnd (const std::vector<std::vector<int>>& progression, int bar, int step, int barSteps)
        {
            const bool changes = progression[(size_t) bar * 2 + 1] != progression[(size_t) bar * 2];
            return (changes && step < 8 ? 8 : barSteps) - step;
        }
    } // namespace

    std::vector<LoopSynth::Note> LoopSynth::bassLine (const LoopRecipe& recipe, int transpose)
    {
        std::vector<Note> line;
        if (recipe.instrument != Instrument::bass)
            return line;
        const auto progression = chords (recipe);
        const int base = voiceBase (recipe.keyPitch + transpose);
        const auto& written = tonalPattern (recipe);
        const int barSteps = recipe.beatsPerBar * 4;
        for (int bar = 0; bar < recipe.bars; ++bar)
        {
            // A bar that changes chord at its half plays the fuller half of its pattern under
            // both chords: a pattern with one hit in a half stated that half's chord by its
            // root alone, and a two-bar loop's half-bar IV so was heard as no chord at all.
            const bool changes = progression[(size_t) bar * 2 + 1] != progression[(size_t) bar * 2];
            std::array<std::array<bool, 16>, 3> rows {};
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < barSteps; ++s)
                    rows[(size_t) r][(size_t) s] = hitAt (written, r, s);
            const auto sounds = [&] (int s)
            { return rows[0][(size_t) s] || rows[1][(size_t) s] || rows[2][(size_t) s]; };
            if (changes && barSteps == 16)
            {
                int first = 0, second = 0;
                for (int s = 0; s < 8; ++s)
                {
                    first += sounds (s) ? 1 : 0;
                    second += sounds (s + 8) ? 1 : 0;
                }
                const int from = second > first ? 8 : 0;
                for (auto& row : rows)
                    for (int s = 0; s < 8; ++s)
                        row[(size_t) s] = row[(size_t) s + 8] = row[(size_t) (from + s)];
            }
            for (int step = 0; step < barSteps; ++step)
            {
                if (! sounds (step))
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
                    hit += sounds (s) ? 1 : 0;
                const auto& chord = progression[(size_t) bar * 2 + (step >= 8 ? 1 : 0)];
                const int tone = hit % 4 == 3 ? chord[0] + 12 : chord[(size_t) (hit % 4)];
                // The low row sits where a kick does, the stabs and light notes an octave up,
                // where a snare's body and the hats' ticks are heard. One string: each note
                // stops where the next begins.
                const bool low = rows[0][(size_t) step];
                // A swung bass plays its off-beat eighths as the last sixteenth of the beat (a
                // dotted shuffle): a note stays on the sixteenth steps its line is read by.
                const auto at = [&] (int s)
                { return s + (written.swung && s % 4 == 2 ? 1 : 0); };
                Note note;
                note.step = bar * barSteps + at (step);
                note.midi = base - (low ? 12 : 0) + tone;
                int next = barSteps;
                for (int s = step + 1; s < barSteps; ++s)
                    if (sounds (s))
                    {
                        next = at (s);
                        break;
                    }
                note.length = std::min (next - at (step), stepsToChordEnd (progression, bar, at (step), barSteps));
                note.level = low ? 1.0f : rows[1][(size_t) step] ? 0.8f
                                                                 : 0.45f;
                line.push_back (note);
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
            const auto& p = tonalPattern (recipe);
            const int base = voiceBase (tonic);
            // Off-beat eighths of a swung pattern come a third of a beat late.
            const auto onset = [&] (int bar, int step)
            { return stepSamples (bar * barSteps + step + (p.swung && step % 4 == 2 ? 2.0 / 3.0 : 0.0)); };
            if (recipe.instrument == Instrument::bass)
                for (const auto& note : bassLine (recipe, transpose))
                    addTone (out, rate, stepSamples (note.step), stepSeconds * note.length, midiToHz (note.midi), 0.6f * note.level, bassHarm, 6, 0.35, 0.0);
            for (int bar = 0; bar < recipe.bars && recipe.instrument != Instrument::bass; ++bar)
            {
                int lightHits = 0;
                for (int step = 0; step < barSteps; ++step)
                {
                    const auto& chord = progression[(size_t) bar * 2 + (step >= 8 ? 1 : 0)];
                    if (step == 8)
                        lightHits = 0;
                    const size_t at = onset (bar, step);
                    const int chordEnd = stepsToChordEnd (progression, bar, step, barSteps);
                    const auto held = [&] (int row)
                    { return stepSeconds * std::min (stepsToNext (p, row, step, barSteps), chordEnd); };
                    // A stab is held for at most `longest` steps and stops a step before the
                    // next, so that the next is heard coming in: held up to it, a stab off the
                    // beat only raised a chord still sounding.
                    const auto stabSteps = [&] (int longest)
                    { return std::min ({ longest, std::max (1, stepsToNext (p, 1, step, barSteps) - 1), chordEnd }); };
                    // A chord that comes in at the half bar is entered with a stab wherever the
                    // pattern sounds there: a two-bar loop's V on the third beat of a backbeat
                    // was otherwise stated by its root and light notes alone.
                    const bool entered = step == 8 && progression[(size_t) bar * 2 + 1] != progression[(size_t) bar * 2];
                    const bool low = hitAt (p, 0, step), light = hitAt (p, 2, step);
                    const bool stab = hitAt (p, 1, step) || (entered && (low || light));
                    // Held notes fade out over 40 ms: stopped within 10 ms, a chord that still
                    // sounded clicked, and the click read as a tick of the hats a step late.
                    constexpr double fade = 0.04;
                    // The light notes walk the chord's tones an octave up.
                    const int lightNote = chord[(size_t) (lightHits % 3)] + 12;
                    lightHits += light ? 1 : 0;
                    switch (recipe.instrument)
                    {
                        case Instrument::keys:
                            if (low)
                                addTone (out, rate, at, held (0), midiToHz (lowRoot (base + chord[0])), 0.3f, keysHarm, 5, 0.8, 0.0, fade);
                            if (stab)
                                for (int note : chord)
                                    addTone (out, rate, at, stepSeconds * stabSteps (3), midiToHz (base + note), 0.22f, keysHarm, 5, 0.5, 0.0, fade);
                            if (light)
                                addTone (out, rate, at, stepSeconds, midiToHz (base + lightNote), 0.08f, keysHarm, 5, 0.15, 0.0);
                            break;
                        case Instrument::pad:
                            // A gated pad: each stab swells the chord and holds it to the step
                            // before the next. The light notes are a breath of the chord: a pad's
                            // soft onsets rise as far as a stab's out of the gate's silence.
                            if (low)
                                addTone (out, rate, at, held (0), midiToHz (lowRoot (base + chord[0])), 0.25f, padHarm, 4, 0.5, 0.005, fade);
                            if (stab)
                                for (int note : chord)
                                    addTone (out, rate, at, stepSeconds * stabSteps (barSteps), midiToHz (base + note), 0.18f, padHarm, 4, 8.0, 0.02, fade);
                            if (light)
                                for (int note : chord)
                                    addTone (out, rate, at, stepSeconds, midiToHz (base + note), 0.015f, padHarm, 4, 0.2, 0.005);
                            break;
                        case Instrument::pluck:
                        {
                            // The low root is a thumb's dark pluck, its string filled with smoothed
                            // noise: plucked as brightly as the stabs, its attack sounded where the
                            // stabs do, and a root on 3 read as a stab there.
                            const auto pluck = [&] (size_t from, double seconds, int midi, float gain, bool dark)
                            {
                                float last = 0.0f;
                                addPluckedString (out, rate, from, (size_t) (seconds * rate), midiToHz (midi), gain, 0.996f, [&]
                                    { return dark ? last += 0.2f * (noise.next() - last) : noise.next(); });
                            };
                            if (low)
                                pluck (at, held (0), base - 12 + chord[0], 0.6f, true);
                            if (stab)
                                for (size_t k = 0; k < chord.size(); ++k) // strummed
                                    pluck (at + (size_t) (0.006 * rate * (double) k), stepSeconds * stabSteps (3), base + chord[k], 0.35f, false);
                            if (light)
                                pluck (at, stepSeconds * std::min (2, chordEnd), base + lightNote, 0.25f, false);
                            break;
                        }
                        case Instrument::bass:
                        case Instrument::drums:
                            break;
                    }
                }
            }
        }

        float peak = 0;
        for (float s : out)
            peak = std::max (peak, std::abs (s));
        if (peak > 0)
            for (auto& s : out)
                s *= 0.8f / peak;
        return audio;
    }

} // namespace qsv
