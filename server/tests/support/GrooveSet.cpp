/*
 * Synthesises drum captures whose feel, tempo and kit are known, so that what is heard in them can
 * be compared with what was played. grooveSet enumerates the cases and draws each one's kit,
 * chords, tempo offset and noise seed from a hash, so equal arguments give an equal set.
 * renderGroove walks the case's step pattern, has addHit mix each hit into one buffer, adds the
 * optional chords and scales the result. One Noise runs through the whole rendering, feeding both
 * the playing and the drum sounds, so the order and number of draws are part of the result.
 */
#include "GrooveSet.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qsv::test
{

    namespace
    {
        // The SplitMix64 step: neighbouring inputs come out with unrelated bits, so grooveSet can
        // read separate choices from separate bit positions of one result. It relies on unsigned
        // overflow wrapping.
        uint64_t mix (uint64_t x)
        {
            x += 0x9e3779b97f4a7c15ULL;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
            return x ^ (x >> 31);
        }

        // A xorshift generator. Its state must not start at zero, because shifts and xors of zero
        // stay zero and every draw would then be -1.
        struct Noise
        {
            uint64_t state;
            double next()
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The top 53 bits divided by 2^52 lie in [0, 2), so the result lies in [-1, 1).
                return (double) (state >> 11) / 4503599627370496.0 - 1.0;
            }
        };

        // Kick, snare and hat rows on sixteenth steps ('x' a hit, 'g' a ghost note at a
        // third of the level); a 3/4 pattern has 12 steps. A swung pattern plays the
        // off-beat eighth (step 2 of each beat) a third of a beat late.
        struct Pattern
        {
            // The three rows must be equally long: renderGroove takes the bar length from the
            // first and reads the others to the same step.
            const char* rows[3];
            // The delay is two thirds of a step, so step 2 sounds at 2.67 of the beat's 4 steps,
            // the last note of a triplet. Hits on other steps stay on the grid.
            bool swung;
        };
        // The first three patterns of each feel are the ones the tests and the matcher's
        // figures were made on; the last two, and the fourth kit, are held out: only the
        // report's --held-out set plays them, to show whether the feel measure holds on
        // patterns it was never tuned to.
        constexpr int writtenPatterns = 5, tunedPatterns = 3;
        // Indexed by the numeric value of Feel, so the groups must stay in the order of its
        // enumerators.
        const Pattern patterns[(int) Feel::count][writtenPatterns] = {
            { // four-on-the-floor
                { { "x...x...x...x...", "....x.......x...", "..x...x...x...x." }, false },
                { { "x...x...x...x...", "................", "x.x.x.x.x.x.x.x." }, false },
                { { "x...x...x...x...", "....x.......x...", "xxxxxxxxxxxxxxxx" }, false },
                { { "x...x...x...x...", "....x.......x...", "g.x.g.x.g.x.g.x." }, false },
                { { "x...x...x...x..x", "............x...", "..x...x...x...x." }, false } },
            { // backbeat
                { { "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x." }, false },
                { { "x......xx.......", "....x.......x...", "x.x.x.x.x.x.x.x." }, false },
                { { "x.x.......x.....", "....x.......x...", "xxxxxxxxxxxxxxxx" }, false },
                { { "x.....x.x.......", "....x.......x...", "x.x.x.x.x.x.x.x." }, false },
                { { "x.........x.x...", "....x.......x..g", "xxxxxxxxxxxxxxxx" }, false } },
            { // half-time: kick on 1, snare on 3
                { { "x...............", "........x.......", "x.x.x.x.x.x.x.x." }, false },
                { { "x.........x.....", "........x.......", "x...x...x...x..." }, false },
                { { "x.............x.", "........x.......", "xxxxxxxxxxxxxxxx" }, false },
                { { "x.....x.........", "........x.......", "x.x.x.x.x.x.x.x." }, false },
                { { "x..x............", "........x.....g.", "xxxxxxxxxxxxxxxx" }, false } },
            { // breakbeat: the snare off the backbeat too
                { { "x.x.......xx....", "....x..x.x..x..x", "x.x.x.x.x.x.x.x." }, false },
                { { "x.x...x...x.....", "....x.....x.x...", "x.x.x.x.x.x.x.x." }, false },
                { { "x......x.x......", "....x..x....x.x.", "..x...x...x...x." }, false },
                { { "x.x...x....x....", "....x..x.x..x...", "x.x.x.x.x.x.x.x." }, false },
                { { "x......x..x.....", "....x.x.....x..x", "x...x...x...x..." }, false } },
            { // shuffle
                { { "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x." }, true },
                { { "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x." }, true },
                { { "x.......x.x.....", "....x.......x.g.", "x.x.x.x.x.x.x.x." }, true },
                { { "x.....x.x.......", "....x.......x...", "x.x.x.x.x.x.x.x." }, true },
                { { "x.........x.x...", "....x.g.....x.g.", "x.x.x.x.x.x.x.x." }, true } },
            { // waltz, 3/4
                { { "x...........", "....x...x...", "x.x.x.x.x.x." }, false },
                { { "x...........", "....x...x...", "x...x...x..." }, false },
                { { "x.....x.....", "....x...x...", "xxxxxxxxxxxx" }, false },
                { { "x...........", "........x...", "..x...x...x." }, false },
                { { "x.......x...", "....x...x...", "x.xxx.xxx.xx" }, false } },
        };

        struct Kit
        {
            // Pitches are in Hz and decays are time constants in seconds. snareDark is a smoothing
            // factor: the smaller it is, the darker the noise. The kick has no level of its own;
            // the snare and hat levels are relative to it.
            double kickFrom, kickTo, kickDecay, snareTone, snareDark, snareDecay, hatDecay, snareLevel, hatLevel;
        };
        const Kit kits[4] = {
            { 150, 50, 0.10, 200, 0.35, 0.08, 0.020, 0.8, 0.30 },
            { 110, 45, 0.16, 175, 0.20, 0.12, 0.040, 0.7, 0.22 },
            { 170, 60, 0.07, 240, 0.60, 0.06, 0.015, 0.9, 0.35 },
            { 125, 52, 0.25, 185, 0.45, 0.10, 0.030, 0.75, 0.28 }, // long 808-like kick, held out
        };

        // Adds one hit starting at `at` seconds; voice 0 is the kick, 1 the snare, anything else
        // the hat. The snare and hat draw one noise value per sample, so a change to their length
        // or to the rate also shifts the timing and level of later hits.
        void addHit (std::vector<float>& out, double rate, double at, int voice, const Kit& kit, double level, Noise& noise)
        {
            // Jitter can put the first hit before zero, and a negative value must not reach the
            // unsigned cast.
            const auto start = (size_t) std::max (0.0, at * rate);
            const double seconds = voice == 0 ? 0.4 : voice == 1 ? 0.3
                                                                 : 0.08;
            // The inner min keeps the subtraction from wrapping when the hit starts past the end;
            // the length is then 0.
            const size_t length = std::min (out.size() - std::min (out.size(), start), (size_t) (seconds * rate));
            double phase = 0, low = 0, last = 0;
            for (size_t i = 0; i < length; ++i)
            {
                const double t = (double) i / rate;
                double v = 0;
                if (voice == 0)
                {
                    // The pitch falls during the hit, so phase is summed sample by sample. The
                    // first kit starts at 150 Hz and is near 87 Hz after 35 ms.
                    phase += 2.0 * M_PI * (kit.kickTo + (kit.kickFrom - kit.kickTo) * std::exp (-t / 0.035)) / rate;
                    v = std::sin (phase) * std::exp (-t / kit.kickDecay);
                }
                else if (voice == 1)
                {
                    const double n = noise.next();
                    low += kit.snareDark * (n - low);
                    phase += 2.0 * M_PI * kit.snareTone / rate;
                    v = (0.4 * std::sin (phase) * std::exp (-t / 0.03) + 0.9 * low) * std::exp (-t / kit.snareDecay) * kit.snareLevel;
                }
                else
                {
                    const double n = noise.next();
                    // The difference between successive noise values suppresses the low
                    // frequencies, leaving a hiss.
                    v = (n - last) * std::exp (-t / kit.hatDecay) * kit.hatLevel;
                    last = n;
                }
                out[start + i] += (float) (level * v);
            }
        }
    } // namespace

    std::string GrooveCase::describe() const
    {
        std::ostringstream s;
        s << feelName (feel) << " v" << variant << " kit" << kit << " " << bpm << "bpm" << (music ? " with chords" : "");
        return s.str();
    }

    std::vector<GrooveCase> grooveSet (const std::vector<int>& tempos, int variants, uint64_t seed, bool heldOut)
    {
        std::vector<GrooveCase> out;
        for (int f = 0; f < (int) Feel::count; ++f)
            for (size_t t = 0; t < tempos.size(); ++t)
                for (int v = 0; v < variants; ++v)
                {
                    // The multipliers keep the index sums distinct for up to 17 variants and 7
                    // tempos.
                    const uint64_t h = mix (seed * 7919ULL + (uint64_t) f * 131ULL + t * 17ULL + (uint64_t) v);
                    GrooveCase g;
                    g.feel = (Feel) f;
                    const int written = heldOut ? writtenPatterns - tunedPatterns : tunedPatterns;
                    // Adding the tempo index changes the pattern between tempos even with one
                    // variant. Held out, t = 1 and v = 0 give 3 + 1 % 2 = 4; otherwise the result
                    // is 0 to 2.
                    g.variant = (heldOut ? tunedPatterns : 0) + (v + (int) t) % written;
                    // Kit 3 is used for about half of the held-out cases; the others play held-out
                    // patterns on kits 0 to 2.
                    g.kit = heldOut && ((h >> 12) & 1) != 0 ? 3 : (int) ((h >> 8) % 3);
                    g.music = ((h >> 16) & 1) != 0;
                    // A few bpm off the round tempo, as a host's tempo often is.
                    g.bpm = tempos[t] + (int) ((h >> 24) % 7) - 3;
                    // The low bit is set so that Noise never starts from zero.
                    g.seed = h | 1;
                    out.push_back (g);
                }
        return out;
    }

    MonoAudio renderGroove (const GrooveCase& g, double rate)
    {
        const auto& pattern = patterns[(int) g.feel][g.variant % writtenPatterns];
        const auto& kit = kits[g.kit % 4];
        const int barSteps = (int) std::string (pattern.rows[0]).size();
        const double step = 60.0 / g.bpm / 4.0;
        // At 120 bpm a step is 0.125 s, so a 4/4 bar lasts 2 s and four are played; a 3/4 bar
        // lasts 1.5 s and six are played, 9 s in all.
        const int bars = std::max (2, (int) std::ceil (8.0 / (barSteps * step)));
        std::vector<float> out ((size_t) (bars * barSteps * step * rate) + 1, 0.0f);
        Noise noise { g.seed };
        for (int bar = 0; bar < bars; ++bar)
            for (int s = 0; s < barSteps; ++s)
                for (int voice = 0; voice < 3; ++voice)
                {
                    const char hit = pattern.rows[voice][s];
                    if (hit == '.')
                        continue;
                    // Played by hand: a few milliseconds early or late, a little louder or softer.
                    const double late = pattern.swung && s % 4 == 2 ? 2.0 / 3.0 : 0.0;
                    const double jitter = 0.004 * noise.next();
                    // A full hit lands between 0.7 and 1.0, a ghost note between about 0.25 and
                    // 0.35.
                    const double level = (hit == 'g' ? 0.35 : 1.0) * (0.85 + 0.15 * noise.next());
                    addHit (out, rate, (bar * barSteps + s + late) * step + jitter, voice, kit, level, noise);
                }

        if (g.music)
        {
            // Held chords, I IV V I a bar each, at half the drums' level.
            static const int roots[] = { 0, 5, 7, 0 };
            // Kept apart from the drums so that the two peaks can be measured before mixing.
            std::vector<float> chords (out.size(), 0.0f);
            for (int bar = 0; bar < bars; ++bar)
            {
                // Computed from the bar number rather than by adding up lengths, so rounding
                // doesn't accumulate.
                const auto start = (size_t) (bar * barSteps * step * rate);
                const auto length = std::min (out.size() - start, (size_t) (barSteps * step * rate));
                for (int interval : { 0, 4, 7 })
                {
                    // The -9 counts down from A at 220 Hz to the C below: root 0 with interval 0
                    // gives about 130.8 Hz.
                    const double hz = 220.0 * std::pow (2.0, (roots[bar % 4] + interval - 9) / 12.0);
                    for (size_t i = 0; i < length; ++i)
                    {
                        const double t = (double) i / rate;
                        chords[start + i] += (float) (0.2 * std::min (1.0, t / 0.05) * (std::sin (2 * M_PI * hz * t) + 0.3 * std::sin (4 * M_PI * hz * t)));
                    }
                }
            }
            float drumPeak = 0, chordPeak = 0;
            for (size_t i = 0; i < out.size(); ++i)
            {
                drumPeak = std::max (drumPeak, std::abs (out[i]));
                chordPeak = std::max (chordPeak, std::abs (chords[i]));
            }
            for (size_t i = 0; i < out.size(); ++i)
                out[i] += chords[i] * 0.5f * drumPeak / std::max (chordPeak, 1e-6f);
        }

        // Measured after the chords are in, so captures with and without them both peak at 0.8.
        // The floor in the division keeps a silent buffer silent.
        float peak = 0;
        for (float s : out)
            peak = std::max (peak, std::abs (s));
        MonoAudio audio;
        audio.sampleRate = rate;
        audio.samples.resize (out.size());
        for (size_t i = 0; i < out.size(); ++i)
            audio.samples[i] = out[i] * 0.8f / std::max (peak, 1e-6f);
        return audio;
    }

} // namespace qsv::test
