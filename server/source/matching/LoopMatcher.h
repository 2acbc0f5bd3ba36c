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
        double bpm = 0;                                       // the capture's tempo; 0 leaves tempo out of the ranking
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

        /** 0 for the same onset pattern in every band, 1 for nothing in common (or
            opposite accents) or another meter. Kick, snare/body and hats count 0.4, 0.35
            and 0.25, and the difference of the two feels is added (see Feel). */
        static double rhythmDistance (const AudioFeatures& a, const AudioFeatures& b);

        /** What tells one groove's feel from another's, each 0..1, read from a 4/4 bar's
            kick, snare and hat steps (all 0 in 3/4, whose loops differ from 4/4 by meter). */
        struct Feel
        {
            double kickOnEveryBeat = 0;                                          // the weakest beat's kick against the strongest kick
            double snareOnTwoAndFour = 0, snareOnThree = 0, snareOffTheBeat = 0; // shares of the snare's accents
            double swing = 0;                                                    // hats' share late of the off-beat eighth
        };
        static Feel feelOf (const AudioFeatures& features);
        static double feelDistance (const Feel& a, const Feel& b);

        /** The steps' own fit, band by band, without the feel: 0 .. 1. */
        static double patternDistance (const AudioFeatures& a, const AudioFeatures& b);

        /** How far a loop's tempo lies from the capture's, at the nearer of the loop's
            own tempo, half or double it (a stretch a user would make): 0 when equal, 1
            at 15 % apart, growing beyond. */
        static double tempoDistance (double captureBpm, double loopBpm);

        static bool passesFilters (const LoopRecipe& recipe, const std::map<std::string, std::set<std::string>>& filters);

    private:
        const LoopLibrary& library;
    };

} // namespace qsv
