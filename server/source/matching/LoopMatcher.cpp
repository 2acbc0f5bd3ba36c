#include "LoopMatcher.h"

#include "../analysis/KeyDetector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qsv
{

    namespace
    {
        // Rhythm distance per unit of tempo distance (15 %): above the spread of one
        // pattern's loops, below what a feel apart adds (see feelWeights).
        constexpr double tempoWeight = 0.03;

        // The snare's accents: what of a kick's rise and of the step before is taken off,
        // and the share of the strongest accent below which a step has none.
        constexpr double kickLeak = 0.5, ringing = 0.5, accentFloor = 0.4;
        // What a difference of each part of the feel adds to the rhythm distance (kick on
        // every beat, snare on 2 and 4, on 3, off the beat, swing). Backbeats and breaks
        // that share their kick, or a backbeat and four-on-the-floor a few bpm apart, differed
        // by 0.03 of pattern fit, as much as tempo moved them; the library's feels now lie
        // 0.1 (a shuffle and a backbeat, by the hats) to 0.4 (a backbeat and half-time)
        // apart in feel, so the tempo only orders loops of one feel.
        constexpr double feelWeights[] = { 0.2, 0.2, 0.2, 0.3, 0.1 };
    } // namespace

    LoopMatcher::LoopMatcher (const LoopLibrary& lib)
        : library (lib)
    {
    }

    std::optional<int> LoopMatcher::keyShift (int capturePitch, bool captureMinor, int loopPitch, bool loopMinor, int down, int up)
    {
        // A minor key is renamed to its relative major, three semitones up: minor on 9 becomes (9
        // + 3) % 12 = 0. After this, only the two pitches need comparing.
        const int capture = captureMinor ? (capturePitch + 3) % 12 : capturePitch;
        const int loop = loopMinor ? (loopPitch + 3) % 12 : loopPitch;
        // The remainder of a negative number is negative in C++, hence the added 12: capture 2 and
        // loop 9 give -7, then 5.
        const int base = ((capture - loop) % 12 + 12) % 12;
        std::optional<int> best;
        // Only a strictly smaller shift replaces the best one, so of -6 and 6 the downward one
        // stays.
        for (int s = down; s <= up; ++s)
            if (((s % 12) + 12) % 12 == base && (! best || std::abs (s) < std::abs (*best)))
                best = s;
        return best;
    }

    LoopMatcher::Feel LoopMatcher::feelOf (const AudioFeatures& f)
    {
        Feel feel;
        if (f.beatsPerBar != 4)
            return feel;
        const float* kick = f.rhythm.data();
        const float* snare = f.rhythm.data() + 16;
        const float* hats = f.rhythm.data() + 32;
        const float kickPeak = *std::max_element (kick, kick + 16);
        if (kickPeak > 0)
            feel.kickOnEveryBeat = std::min ({ kick[0], kick[4], kick[8], kick[12] }) / kickPeak;

        // What stands out of the snare band is a snare: a kick's attack rises there too
        // (about half as much as in its own band), each hit rings into the next step, and
        // hats leave a floor under every eighth. A snare's noise also reaches above 2 kHz,
        // where no kick does: where the hats band rises above its own steady level, the
        // kick's share is not taken off, so a snare on the kick's step (a break's and of 3)
        // still counts. Only accents of at least 0.4 of the strongest count, by how far
        // they stand above that.
        std::array<double, 16> hatsRise {};
        std::array<float, 16> hatsSorted {};
        std::copy (hats, hats + 16, hatsSorted.begin());
        std::nth_element (hatsSorted.begin(), hatsSorted.begin() + 8, hatsSorted.end());
        for (size_t i = 0; i < 16; ++i)
            hatsRise[i] = std::max (0.0, (double) hats[i] - ringing * hats[(i + 15) % 16] - hatsSorted[8]);
        const double hatsPeak = *std::max_element (hatsRise.begin(), hatsRise.end());
        std::array<double, 16> accent {};
        for (size_t i = 0; i < 16; ++i)
        {
            const double noiseAbove = hatsPeak > 0 ? hatsRise[i] / hatsPeak : 0.0;
            accent[i] = std::max (0.0, (double) snare[i] - ringing * snare[(i + 15) % 16] - kickLeak * kick[i] * (1.0 - noiseAbove));
        }
        const double floor = accentFloor * *std::max_element (accent.begin(), accent.end());
        double total = 0;
        for (auto& a : accent)
        {
            a = std::max (0.0, a - floor);
            total += a;
        }
        if (total > 0)
        {
            feel.snareOnTwoAndFour = (accent[4] + accent[12]) / total;
            feel.snareOnThree = accent[8] / total;
            double off = 0;
            for (size_t i = 0; i < 16; ++i)
                off += i % 4 != 0 ? accent[i] : 0.0;
            feel.snareOffTheBeat = off / total;
        }

        // Swung eighths land a third of a beat late, nearer the step after the off-beat.
        double late = 0, straight = 0;
        for (size_t beat = 0; beat < 4; ++beat)
        {
            straight += hats[beat * 4 + 2];
            late += hats[beat * 4 + 3];
        }
        if (late + straight > 0)
            feel.swing = late / (late + straight);
        return feel;
    }

    double LoopMatcher::feelDistance (const Feel& a, const Feel& b)
    {
        return feelWeights[0] * std::abs (a.kickOnEveryBeat - b.kickOnEveryBeat) + feelWeights[1] * std::abs (a.snareOnTwoAndFour - b.snareOnTwoAndFour)
            + feelWeights[2] * std::abs (a.snareOnThree - b.snareOnThree) + feelWeights[3] * std::abs (a.snareOffTheBeat - b.snareOffTheBeat)
            + feelWeights[4] * std::abs (a.swing - b.swing);
    }

    double LoopMatcher::rhythmDistance (const AudioFeatures& a, const AudioFeatures& b)
    {
        if (a.beatsPerBar != b.beatsPerBar)
            return 1.0;
        return std::min (1.0, patternDistance (a, b) + feelDistance (feelOf (a), feelOf (b)));
    }

    double LoopMatcher::patternDistance (const AudioFeatures& a, const AudioFeatures& b)
    {
        static constexpr double bandWeight[] = { 0.4, 0.35, 0.25 };
        // Pearson correlation per band over the bar's steps: with each pattern's mean
        // taken out, what is compared is where the accents fall, not how busy a band is,
        // so a backbeat with a busy kick no longer sits closer to four-on-the-floor than
        // to another backbeat. A band with no accents (the hats of a bass line, a floor of
        // noise) has no pattern to correlate: the less a band's steps vary, the more it is
        // compared by its plain overlap instead, as two quiet bands agree.
        const size_t steps = (size_t) a.beatsPerBar * 4;
        double fit = 0;
        for (size_t band = 0; band < 3; ++band)
        {
            const float* u = a.rhythm.data() + band * 16;
            const float* v = b.rhythm.data() + band * 16;
            double mu = 0, mv = 0, overlap = 0;
            for (size_t i = 0; i < 16; ++i)
                overlap += (double) u[i] * v[i];
            for (size_t i = 0; i < steps; ++i)
            {
                mu += u[i] / (double) steps;
                mv += v[i] / (double) steps;
            }
            double uv = 0, uu = 0, vv = 0;
            for (size_t i = 0; i < steps; ++i)
            {
                uv += (u[i] - mu) * (v[i] - mv);
                uu += (u[i] - mu) * (u[i] - mu);
                vv += (v[i] - mv) * (v[i] - mv);
            }
            const double pearson = uu > 0 && vv > 0 ? uv / std::sqrt (uu * vv) : 0.0;
            // Contrast: the steps' spread against their mean (about 1.7 for one hit a beat).
            const auto contrast = [&] (double sq, double mean)
            { return mean > 0 ? std::sqrt (sq / (double) steps) / mean : 0.0; };
            const double accented = std::min (1.0, contrast (uu, mu) / 0.8) * std::min (1.0, contrast (vv, mv) / 0.8);
            fit += bandWeight[band] * (accented * pearson + (1.0 - accented) * overlap);
        }
        return std::clamp (1.0 - fit, 0.0, 1.0);
    }

    double LoopMatcher::tempoDistance (double captureBpm, double loopBpm)
    {
        // An unknown tempo adds no distance, and the logarithm below never sees zero or a negative
        // ratio.
        if (captureBpm <= 0 || loopBpm <= 0)
            return 0.0;
        double nearest = 1e9;
        // Logarithms make faster and slower count alike. For a capture at 100 and a loop at 60,
        // doubling to 120 is nearest, and log(1.2) / log(1.15) gives about 1.3.
        for (double factor : { 0.5, 1.0, 2.0 })
            nearest = std::min (nearest, std::abs (std::log (loopBpm * factor / captureBpm)));
        return nearest / std::log (1.15);
    }

    bool LoopMatcher::passesFilters (const LoopRecipe& recipe, const std::map<std::string, std::set<std::string>>& filters)
    {
        for (const auto& [group, values] : filters)
        {
            // A group without values sets no condition. Otherwise one of its values must match,
            // and all groups must agree.
            if (values.empty())
                continue;
            // Stays null for a group name not listed below, which then filters nothing.
            const std::string* value = nullptr;
            const std::string instrument = instrumentName (recipe.instrument);
            if (group == "Mood")
                value = &recipe.mood;
            else if (group == "Style")
                value = &recipe.style;
            else if (group == "Era")
                value = &recipe.era;
            else if (group == "Instrument")
                value = &instrument;
            if (value != nullptr && values.count (*value) == 0)
                return false;
        }
        return true;
    }

    std::vector<MatchCandidate> LoopMatcher::match (const AudioFeatures& capture, const MatchQuery& query) const
    {
        std::vector<MatchCandidate> out;
        for (const auto& loop : library.loops())
        {
            const bool drums = ! loop.recipe.tonal();
            if ((query.mode == MatchMode::drums) != drums)
                continue;
            if (! passesFilters (loop.recipe, query.filters))
                continue;

            MatchCandidate c;
            c.loop = &loop;
            const double rhythm = rhythmDistance (capture, loop.features);
            const double tempo = tempoDistance (query.bpm, loop.recipe.bpm);
            if (query.mode == MatchMode::harmony)
            {
                // Harmonic fit: the capture's chroma against the loop's, moved by the
                // shift that puts the loop into the capture's key. Without such a
                // shift in range, the best-sounding shift is taken and penalised.
                std::optional<int> shift;
                if (capture.tonal)
                    shift = keyShift (capture.keyPitch, capture.minor, loop.recipe.keyPitch, loop.recipe.minor, query.shiftDown, query.shiftUp);
                double penalty = 0.0;
                if (! shift)
                {
                    penalty = capture.tonal ? 0.25 : 0.0;
                    float best = -2.0f;
                    for (int s = query.shiftDown; s <= query.shiftUp; ++s)
                    {
                        const float r = KeyDetector::correlation (capture.chroma, loop.features.chroma, s);
                        if (r > best)
                        {
                            best = r;
                            shift = s;
                        }
                    }
                }
                c.shift = shift.value_or (0);
                const double harmonic = 0.5 * (1.0 - KeyDetector::correlation (capture.chroma, loop.features.chroma, c.shift));
                // A chord loop stretches well, so tempo counts only lightly here.
                c.distance = harmonic + penalty + 0.05 * rhythm + 0.02 * std::min (tempo, 3.0);
            }
            else
            {
                // The feel comes first: every tempo lies within a factor of about 1.4 of a
                // loop's own tempo, half or double it, which a stretch bridges, so the tempo
                // only orders loops of one feel (a little within 15 %, a little more
                // beyond) and never lifts a loop of another feel above one of the right feel.
                c.distance = rhythm + tempoWeight * std::min (tempo, 1.0) + tempoWeight * std::max (0.0, std::min (tempo, 4.0) - 1.0);
                if (! drums && capture.tonal)
                    c.shift = keyShift (capture.keyPitch, capture.minor, loop.recipe.keyPitch, loop.recipe.minor, -5, 6).value_or (0);
            }
            out.push_back (c);
        }

        std::stable_sort (out.begin(), out.end(), [] (const MatchCandidate& a, const MatchCandidate& b)
            { return a.distance < b.distance; });
        if (out.size() > query.limit)
            out.resize (query.limit);
        return out;
    }

} // namespace qsv
