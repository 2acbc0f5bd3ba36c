#pragma once

#include "../library/LoopLibrary.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qsv
{

    enum class MatchMode
    {
        harmony, // "Nonpercussive": tonal loops by harmonic fit, with a shift into the capture's key
        rhythm,  // non-drum loops by rhythmic fit
        drums    // "Percussive": drum loops by rhythmic fit
    };

    struct MatchQuery
    {
        MatchMode mode = MatchMode::harmony;
        int shiftDown = -5;
        int shiftUp = 6;
        size_t limit = 20;
        std::map<std::string, std::set<std::string>> filters; // group name -> accepted values
    };

    struct MatchCandidate
    {
        const LoopEntry* loop = nullptr;
        double distance = 0.0;
        int shift = 0;
    };

    /** Ranks the library against a capture's features. Read-only; any thread. */
    class LoopMatcher
    {
    public:
        explicit LoopMatcher (const LoopLibrary& library);

        std::vector<MatchCandidate> match (const AudioFeatures& capture, const MatchQuery& query) const;

        /** The shift within [down, up] that moves a loop in (loopPitch, loopMinor) into
            the capture's key, a minor key and its relative major counting as one.
            Empty when no shift in the range does. */
        static std::optional<int> keyShift (int capturePitch, bool captureMinor, int loopPitch, bool loopMinor, int down, int up);

        static double rhythmDistance (const AudioFeatures& a, const AudioFeatures& b);

        static bool passesFilters (const LoopRecipe& recipe, const std::map<std::string, std::set<std::string>>& filters);

    private:
        const LoopLibrary& library;
    };

} // namespace qsv
