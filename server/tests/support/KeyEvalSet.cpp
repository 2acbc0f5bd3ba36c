#include "KeyEvalSet.h"

#include "library/PluckedString.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qsv::test
{

    namespace
    {
        // The SplitMix64 step. Each operation can be undone, so different inputs give different
        // outputs, and neighbouring inputs such as successive variants end up with unrelated bits.
        // Unsigned overflow wraps by definition and is part of the method.
        uint64_t mix (uint64_t x)
        {
            x += 0x9e3779b97f4a7c15ULL;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
            return x ^ (x >> 31);
        }

        struct Noise
        {
            // Must not start at zero: the xorshift steps turn zero into zero, and next() would
            // then return -1 for ever.
            uint64_t state;
            float next()
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The top 53 bits fit a double exactly. Divided by 2^52 they run from 0 to just
                // under 2, so the result is centred on zero; rounding to float can bring it up to
                // 1.
                return (float) ((double) (state >> 11) / 4503599627370496.0 - 1.0);
            }
        };

        const int majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
        const int minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };
        // Scale degrees, one chord per half bar (eight to the four bars); a negative
        // degree is the harmonic-minor dominant (major, with the raised seventh). Majors
        // open on I, ii, IV and vi, minors on i, VI and iv; each names its key the way
        // music does, by where it comes home, how long home sounds or its leading tone.
        // (vi-IV-I-V in even bars is i-VI-III-VII of the relative minor note for note;
        // the major ones here hold I longer or cadence to it.)
        // The first five of each mode open at home (or cadence to it in bar two); the
        // rest open elsewhere: majors on IV and vi, minors on VI and iv.
        constexpr int classicCount = 5, majorCount = 11, minorCount = 10;
        const int majorProgressions[majorCount][8] = {
            { 0, 0, 4, 4, 5, 5, 3, 3 }, // I V vi IV
            { 0, 0, 5, 5, 3, 3, 4, 4 }, // I vi IV V
            { 0, 0, 3, 3, 4, 4, 0, 0 }, // I IV V I
            { 1, 1, 4, 4, 0, 0, 0, 0 }, // ii V I
            { 0, 0, 3, 3, 0, 0, 4, 4 }, // I IV I V
            { 3, 3, 4, 4, 0, 0, 0, 0 }, // IV V I
            { 3, 3, 0, 0, 4, 4, 0, 0 }, // IV I V I
            { 5, 5, 3, 3, 0, 0, 0, 4 }, // vi IV I (held) V
            { 5, 5, 3, 3, 4, 4, 0, 0 }, // vi IV V I
            { 5, 5, 1, 1, 4, 4, 0, 0 }, // vi ii V I
            { 5, 3, 0, 0, 5, 3, 4, 0 }, // vi IV I, vi IV V I
        };
        const int minorProgressions[minorCount][8] = {
            { 0, 0, 5, 5, 2, 2, 6, 6 },   // i VI III VII
            { 0, 0, 3, 3, 4, 4, 0, 0 },   // i iv v i
            { 0, 0, 3, 3, -4, -4, 0, 0 }, // i iv V i
            { 0, 0, 6, 6, 5, 5, 6, 6 },   // i VII VI VII
            { 0, 0, 5, 5, 3, 3, -4, -4 }, // i VI iv V
            { 5, 5, 6, 6, 0, 0, 0, 0 },   // VI VII i
            { 5, 5, 3, 3, -4, -4, 0, 0 }, // VI iv V i
            { 3, 3, -4, -4, 0, 0, 0, 0 }, // iv V i
            { 3, 3, 0, 0, -4, -4, 0, 0 }, // iv i V i
            { 5, 5, 3, 3, 0, 0, -4, -4 }, // VI iv i V
        };

        double midiToHz (double midi)
        {
            // Note 69 is A at 440 Hz and 12 semitones double the frequency, so note 57 gives 220
            // Hz.
            return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
        }

        /** One period of a voice's waveform, read with a phase accumulator: far cheaper
            than a sine per partial per sample. */
        struct Wavetable
        {
            std::vector<float> table;
            // Entry h of partials is the amplitude of harmonic h + 1. The sum is not scaled to a
            // peak of 1; renderKeyCase levels the finished mix instead.
            explicit Wavetable (const std::vector<float>& partials)
                : table (2048)
            {
                for (size_t i = 0; i < table.size(); ++i)
                {
                    double v = 0;
                    for (size_t h = 0; h < partials.size(); ++h)
                        v += partials[h] * std::sin (2.0 * M_PI * (double) (h + 1) * (double) i / (double) table.size());
                    table[i] = (float) v;
                }
            }
            // Adds one note onto what out already holds. Times are in seconds; an attack of 0
            // starts at full level and a decay of 0 holds the level until the release.
            void add (std::vector<float>& out, double rate, size_t start, size_t length, double hz, float gain, double attack, double decay) const
            {
                // The inner min makes a start beyond the end give length 0; a plain unsigned
                // subtraction would wrap to a huge count.
                length = std::min (length, out.size() - std::min (out.size(), start));
                double phase = 0;
                const double step = hz / rate * (double) table.size();
                // A factor applied once per sample, which brings the envelope to 1/e after decay
                // seconds: at 48 kHz and 0.6 s, after 28800 samples.
                const double fall = decay > 0 ? std::exp (-1.0 / (decay * rate)) : 1.0;
                double env = 1.0;
                for (size_t i = 0; i < length; ++i)
                {
                    const double t = (double) i / rate;
                    const double rise = attack > 0 && t < attack ? t / attack : 1.0;
                    // A 10 ms fade, 480 samples at 48 kHz. It counts from the clipped length, so a
                    // note cut by the end of the buffer also fades out and does not click where
                    // the progression repeats.
                    const double release = std::min (1.0, (double) (length - i) / (0.01 * rate));
                    out[start + i] += (float) (gain * env * rise * release) * table[(size_t) phase];
                    env *= fall;
                    phase += step;
                    // One subtraction is enough while hz stays below rate, since step is then
                    // shorter than the table. Without it the index would run past the end.
                    if (phase >= (double) table.size())
                        phase -= (double) table.size();
                }
            }
        };

        // Voice 0 is a kick, 1 a snare and any other value a hi-hat. The kick draws nothing from
        // noise, while the other two draw one value per sample.
        void addDrum (std::vector<float>& out, double rate, size_t start, int voice, Noise& noise)
        {
            // At these lengths the envelopes have dropped to roughly 3 to 5 percent, for the kick
            // exp (-0.3 / 0.1), and there is no separate release.
            const double seconds = voice == 0 ? 0.3 : voice == 1 ? 0.25
                                                                 : 0.06;
            const auto length = std::min (out.size() - std::min (out.size(), start), (size_t) (seconds * rate));
            double phase = 0, low = 0, last = 0;
            for (size_t i = 0; i < length; ++i)
            {
                const double t = (double) i / rate;
                double v = 0;
                if (voice == 0)
                {
                    // The pitch falls from 165 Hz towards 45 Hz, so phase is summed sample by
                    // sample; multiplying time by the current frequency would not follow the
                    // sweep.
                    phase += 2.0 * M_PI * (45.0 + 120.0 * std::exp (-t / 0.03)) / rate;
                    v = std::sin (phase) * std::exp (-t / 0.1);
                }
                else if (voice == 1)
                {
                    const double n = noise.next();
                    low += 0.3 * (n - low); // a darker noise than the hats
                    phase += 2.0 * M_PI * 210.0 / rate;
                    v = (0.3 * std::sin (phase) * std::exp (-t / 0.04) + 0.8 * low) * std::exp (-t / 0.07);
                }
                else
                {
                    const double n = noise.next();
                    // The difference between neighbouring noise samples weakens the low
                    // frequencies and leaves the bright part.
                    v = 0.5 * (n - last) * std::exp (-t / 0.02);
                    last = n;
                }
                out[start + i] += (float) v;
            }
        }

        // Stacks two thirds on a scale degree and returns semitones above the tonic, root first
        // and rising. In minor, degree 4 gives 7, 10, 14 (G, Bb, D in C minor) and degree -4 gives
        // 7, 11, 14 (G, B, D). Callers rely on element 0 being the root.
        std::vector<int> chordNotes (const KeyCase& c, int degree)
        {
            const bool dominant = degree < 0;
            const int d = dominant ? -degree : degree;
            const int* scale = c.minor ? minorScale : majorScale;
            std::vector<int> notes;
            for (int k = 0; k < 3; ++k)
            {
                const int step = d + 2 * k;
                // Steps past the seventh degree wrap into the next octave: step 8 is scale[1] +
                // 12.
                int note = scale[step % 7] + 12 * (step / 7);
                if (dominant && step % 7 == 6)
                    note += 1; // the leading tone
                notes.push_back (note);
            }
            return notes;
        }
    } // namespace

    // keyPitch must be 0 to 11 and timbre 0 to 3, as both index the name arrays directly. The text
    // does not mention drumsOnly.
    std::string KeyCase::describe() const
    {
        static const char* timbres[] = { "epiano", "saw-pad", "organ", "guitar" };
        static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        std::ostringstream s;
        s << names[keyPitch] << (minor ? "m" : "") << " " << timbres[timbre] << " prog" << progression << " voicing" << voicing << " " << beatsPerBar
          << "/4 " << bpm << "bpm" << (bass ? " bass" : "") << (drums == 1 ? " drums" : drums == 2 ? " drum-heavy"
                                                                                                   : "");
        return s.str();
    }

    std::vector<KeyCase> keyEvalSet (int variantsPerKey, uint64_t seed, bool otherOpenings)
    {
        std::vector<KeyCase> out;
        for (int key = 0; key < 24; ++key)
        {
            for (int v = 0; v < variantsPerKey; ++v)
            {
                const uint64_t h = mix (seed * 1000003ULL + (uint64_t) key * 131ULL + (uint64_t) v);
                KeyCase c;
                c.keyPitch = key % 12;
                c.minor = key >= 12;
                // Drums, timbre and meter cycle with the variant so that every set
                // holds each of them in even shares; the rest is drawn.
                c.drums = (v + key) % 3;
                c.timbre = (v + 2 * key + (int) (seed % 4)) % 4;
                c.beatsPerBar = (v + key / 3) % 3 == 2 ? 3 : 4;
                c.bass = ((h >> 4) & 1) != 0;
                c.progression = (int) ((h >> 8) % (uint64_t) (! otherOpenings ? classicCount : c.minor ? minorCount
                                                                                                       : majorCount));
                c.voicing = (int) ((h >> 16) % 4);
                c.bpm = 80 + (int) ((h >> 24) % 71);
                out.push_back (c);
            }
        }
        return out;
    }

    MonoAudio renderKeyCase (const KeyCase& c, double rate)
    {
        static const Wavetable epiano ({ 1.0f, 0.35f, 0.12f, 0.05f, 0.03f });
        static const Wavetable saw ({ 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.12f, 0.11f, 0.1f });
        static const Wavetable organ ({ 1.0f, 0.8f, 0.5f, 0.4f, 0.0f, 0.3f, 0.0f, 0.25f });
        static const Wavetable bassTone ({ 1.0f, 0.4f, 0.15f });
        const auto& progression = c.minor ? minorProgressions[c.progression % minorCount] : majorProgressions[c.progression % majorCount];

        const double beat = 60.0 / c.bpm;
        const double stepSeconds = beat / 4.0;
        const int barSteps = c.beatsPerBar * 4;
        const auto at = [&] (int step)
        { return (size_t) std::llround (step * stepSeconds * rate); };

        std::vector<float> tonal (at (4 * barSteps), 0.0f), drums (tonal.size(), 0.0f);
        Noise noise { mix ((uint64_t) c.keyPitch * 7 + (uint64_t) c.bpm) | 1 };
        // The tonic sits between G3 and F#4, so voicings of all keys share one register.
        const int base = 55 + ((c.keyPitch - 7) % 12 + 12) % 12;
        std::vector<int> previous;
        for (int bar = 0; bar < 4; ++bar)
        {
            const int barStart = bar * barSteps;
            // A bar holds one chord, or two when its halves differ; in 3/4 the second half
            // is the third beat.
            const int halfStep = 8;
            const int first = progression[bar * 2], second = progression[bar * 2 + 1];
            struct Segment
            {
                int degree, from, to; // steps within the bar
            };
            std::vector<Segment> segments;
            if (first == second)
                segments.push_back ({ first, 0, barSteps });
            else
            {
                segments.push_back ({ first, 0, halfStep });
                segments.push_back ({ second, halfStep, barSteps });
            }
            for (const auto& segment : segments)
            {
                auto notes = chordNotes (c, segment.degree);
                for (auto& n : notes)
                    n += base;
                const int root = notes[0];
                if (c.voicing == 1 || c.voicing == 2)
                    for (int i = 0; i < c.voicing; ++i)
                    {
                        std::rotate (notes.begin(), notes.begin() + 1, notes.end());
                        notes.back() += 12;
                    }
                if (c.voicing == 3 && ! previous.empty())
                {
                    // Voice leading: each note moved by octaves towards the previous chord's middle.
                    const int centre = previous[1];
                    for (auto& n : notes)
                        while (std::abs (n - 12 - centre) < std::abs (n - centre))
                            n -= 12;
                    for (auto& n : notes)
                        while (std::abs (n + 12 - centre) < std::abs (n - centre))
                            n += 12;
                    std::sort (notes.begin(), notes.end());
                }
                previous = notes;

                const int from = barStart + segment.from, length = segment.to - segment.from;
                const bool endsBar = segment.to == barSteps;
                switch (c.timbre)
                {
                    case 0: // comping on the beats and the last off-beat
                        for (int s = segment.from; s < segment.to; s += 4)
                            for (int n : notes)
                                epiano.add (tonal, rate, at (barStart + s), at (4), midiToHz (n), 0.2f, 0.005, 0.6);
                        if (endsBar)
                            for (int n : notes)
                                epiano.add (tonal, rate, at (barStart + barSteps - 2), at (2), midiToHz (n), 0.15f, 0.005, 0.4);
                        break;
                    case 1: // held for the chord
                        for (int n : notes)
                            saw.add (tonal, rate, at (from), at (length), midiToHz (n), 0.12f, 0.15, 0.0);
                        break;
                    case 2: // held notes, restruck at the half bar
                        for (int s = segment.from; s < segment.to; s += halfStep)
                            for (int n : notes)
                                organ.add (tonal, rate, at (barStart + s), at (std::min (halfStep, segment.to - s)), midiToHz (n), 0.12f, 0.01, 0.0);
                        break;
                    default: // arpeggio in eighths
                        for (int e = segment.from / 2; e < segment.to / 2; ++e)
                        {
                            const int n = notes[(size_t) (e % 4 == 3 ? 1 : e % 4)] + (e >= barSteps / 4 && e % 2 == 1 ? 12 : 0);
                            addPluckedString (tonal, rate, at (barStart + e * 2), at (4), midiToHz (n), 0.5f, 0.994f, [&]
                                { return noise.next(); });
                        }
                        break;
                }
                if (c.bass)
                {
                    const double bassHz = midiToHz (root - 24 + (root - 24 < 36 ? 12 : 0));
                    const int held = endsBar && length > 4 ? length - 4 : length;
                    bassTone.add (tonal, rate, at (from), at (held), bassHz, 0.35f, 0.005, 0.8);
                    if (held < length)
                        bassTone.add (tonal, rate, at (from + held), at (4), bassHz * (bar % 2 == 0 ? 1.0 : 1.5), 0.3f, 0.005, 0.5);
                }
            }
            if (c.drums > 0)
            {
                for (int s = 0; s < barSteps; s += 2)
                {
                    const int beatIndex = s / 4;
                    const bool onBeat = s % 4 == 0;
                    const bool kick = onBeat && (c.beatsPerBar == 3 ? beatIndex == 0 : beatIndex % 2 == 0);
                    const bool snare = onBeat && (c.beatsPerBar == 3 ? beatIndex > 0 : beatIndex % 2 == 1);
                    if (kick)
                        addDrum (drums, rate, at (barStart + s), 0, noise);
                    if (snare)
                        addDrum (drums, rate, at (barStart + s), 1, noise);
                    addDrum (drums, rate, at (barStart + s), 2, noise);
                }
            }
        }

        // Mixed in, the drums peak at the level of the music; drum-heavy, at three
        // times it, which is how a beat-first capture arrives.
        float tonalPeak = 0, drumPeak = 0;
        for (size_t i = 0; i < tonal.size(); ++i)
        {
            tonalPeak = std::max (tonalPeak, std::abs (tonal[i]));
            drumPeak = std::max (drumPeak, std::abs (drums[i]));
        }
        const float drumGain = drumPeak <= 0 ? 0.0f : c.drumsOnly ? 1.0f
                                                                  : (c.drums == 2 ? 3.0f : 1.0f) * tonalPeak / drumPeak;
        if (c.drumsOnly)
            std::fill (tonal.begin(), tonal.end(), 0.0f);
        std::vector<float> once (tonal.size());
        float peak = 0;
        for (size_t i = 0; i < once.size(); ++i)
        {
            once[i] = tonal[i] + drumGain * drums[i];
            peak = std::max (peak, std::abs (once[i]));
        }
        MonoAudio audio;
        audio.sampleRate = rate;
        while (audio.seconds() < 8.0)
            for (float s : once)
                audio.samples.push_back (s * 0.8f / std::max (peak, 1e-6f));
        return audio;
    }

    // Grades a detector's answer; the found values are ignored when nothing was reported. For a
    // true C major, A minor is relative, G major and E minor are both a fifth off, and C minor
    // counts as other because its relative major lies 3 semitones away.
    KeyOutcome classifyKey (int truthPitch, bool truthMinor, bool reported, int foundPitch, bool foundMinor)
    {
        if (! reported)
            return KeyOutcome::none;
        // Must come before the scale comparison, where an exact match would also have distance 0
        // and pass for relative.
        if (truthPitch == foundPitch && truthMinor == foundMinor)
            return KeyOutcome::exact;
        // Compared as their major scales: a relative key has the same scale, a fifth
        // error the scale with one sharp or flat more or less.
        const int truth = truthMinor ? (truthPitch + 3) % 12 : truthPitch;
        const int found = foundMinor ? (foundPitch + 3) % 12 : foundPitch;
        // Distance upwards in semitones, 0 to 11. A fifth up is 7 and a fifth down is 5, hence the
        // two values tested below.
        const int apart = ((found - truth) % 12 + 12) % 12;
        if (apart == 0)
            return KeyOutcome::relative;
        if (apart == 5 || apart == 7)
            return KeyOutcome::fifth;
        return KeyOutcome::other;
    }

    // The outcome's enum value is the index into counts, so the enum order and the array size
    // belong together. A case with no reported key still raises total and the drum-heavy and minor
    // totals, and so lowers those rates.
    void KeyConfusion::add (const KeyCase& keyCase, KeyOutcome outcome)
    {
        ++counts[(size_t) outcome];
        ++total;
        if (keyCase.drums == 2)
        {
            ++drumHeavy;
            drumHeavyKept += outcome == KeyOutcome::exact || outcome == KeyOutcome::relative ? 1 : 0;
        }
        if (keyCase.minor)
        {
            ++minorCases;
            minorExact += outcome == KeyOutcome::exact ? 1 : 0;
        }
    }

    // A fraction from 0 to 1, whereas table() prints percentages; an empty tally gives 0.
    double KeyConfusion::share (KeyOutcome outcome) const
    {
        return total > 0 ? (double) counts[(size_t) outcome] / total : 0.0;
    }

    std::string KeyConfusion::table() const
    {
        // Must keep the order of KeyOutcome, since row i pairs names[i] with counts[i].
        static const char* names[] = { "exact (key and mode)", "relative", "fifth", "other", "no key" };
        std::ostringstream s;
        s.setf (std::ios::fixed);
        s.precision (1);
        s << "| outcome | captures | share |\n|---|---:|---:|\n";
        for (size_t i = 0; i < 5; ++i)
            s << "| " << names[i] << " | " << counts[i] << " | " << 100.0 * counts[i] / std::max (1, total) << " % |\n";
        s << "\nminor exact " << minorExact << "/" << minorCases << "; drum-heavy key kept (exact or relative) " << drumHeavyKept << "/" << drumHeavy << "\n";
        return s.str();
    }

} // namespace qsv::test
