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
        const int capture = captureMinor ? (capturePitch + 3) % 12 : capturePitch;
        const int loop = loopMinor ? (loopPitch + 3) % 12 : loopPitch;
        const int base = ((capture - loop) % 12 + 12) % 12;
        std::optional<int> best;
        for (int s = down; s <= up; ++s)
            if (((s % 12) + 12) % 12 == base && (! best || std::abs (s) < std::abs (*best)))
                best = s;
        return best;
    }

    double LoopMatcher::rhythmDistance (const AudioFeatures& a, const AudioFeatures& b)
    {
        double low = 0, high = 0;
        for (size_t i = 0; i < 16; ++i)
        {
            low += (double) a.rhythm[i] * b.rhythm[i];
            high += (double) a.rhythm[16 + i] * b.rhythm[16 + i];
        }
        return std::clamp (1.0 - 0.5 * (low + high), 0.0, 1.0);
    }

    bool LoopMatcher::passesFilters (const LoopRecipe& recipe, const std::map<std::string, std::set<std::string>>& filters)
    {
        for (const auto& [group, values] : filters)
        {
            if (values.empty())
                continue;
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
                c.distance = harmonic + penalty + 0.05 * rhythm;
            }
            else
            {
                c.distance = rhythm;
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
