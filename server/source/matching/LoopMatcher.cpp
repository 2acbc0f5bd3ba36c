/*
 * Ranks the library's loops against a capture. match() walks the library once, drops loops of the
 * wrong kind or outside the filters, scores the rest by chroma or by rhythm and tempo, then sorts
 * by distance, smallest first, and cuts the list to the limit. The static helpers keep no state.
 * Candidates point at the loop entries and the matcher holds a reference to the library, so
 * neither owns what it refers to.
 */
#include "LoopMatcher.h"

#include "../analysis/KeyDetector.h"

#include <algorithm>

namespace qsv
{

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

    double LoopMatcher::rhythmDistance (const AudioFeatures& a, const AudioFeatures& b)
    {
        if (a.beatsPerBar != b.beatsPerBar)
            return 1.0;
        // The weights add up to 1. Band products of 1, 0.5 and 0 give a fit of 0.4 + 0.175 = 0.575
        // and so a distance of 0.425.
        static constexpr double bandWeight[] = { 0.4, 0.35, 0.25 };
        double fit = 0;
        for (size_t band = 0; band < 3; ++band)
        {
            double dot = 0;
            for (size_t i = 0; i < 16; ++i)
                dot += (double) a.rhythm[band * 16 + i] * b.rhythm[band * 16 + i];
            fit += bandWeight[band] * dot;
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
            // Drum mode takes only loops that are not tonal; both other modes take only tonal
            // ones.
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
                    // Correlation is halved in the distance, so a loop that can't reach the
                    // capture's key must correlate 0.5 better to make up for 0.25.
                    penalty = capture.tonal ? 0.25 : 0.0;
                    // Lies below any correlation, so the first shift in the range is always taken;
                    // on a tie the lower shift stays.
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
                // A groove is heard at its own tempo: within 15 % (or at half or double
                // tempo) the tempo adds a little, so that of two equal patterns the
                // nearer tempo wins; beyond that a loop falls behind every loop inside it.
                c.distance = rhythm + 0.1 * std::min (tempo, 1.0) + (tempo > 1.0 ? 1.0 + 0.1 * std::min (tempo - 1.0, 5.0) : 0.0);
                // The range -5 to 6 holds each of the twelve steps once, so a shift is found for
                // every pair of keys. It is only reported and leaves the distance alone.
                if (! drums && capture.tonal)
                    c.shift = keyShift (capture.keyPitch, capture.minor, loop.recipe.keyPitch, loop.recipe.minor, -5, 6).value_or (0);
            }
            out.push_back (c);
        }

        // Stable, so loops at equal distance keep the library's order and the cut below picks the
        // same ones each time.
        std::stable_sort (out.begin(), out.end(), [] (const MatchCandidate& a, const MatchCandidate& b)
            { return a.distance < b.distance; });
        if (out.size() > query.limit)
            out.resize (query.limit);
        return out;
    }

} // namespace qsv
