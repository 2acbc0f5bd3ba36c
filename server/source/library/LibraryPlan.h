#pragma once

#include "LoopRecipe.h"

#include <vector>

namespace qsv
{

    /** Lays out a library of a given size deterministically: instruments in turn,
        keys cycling through all 24 major and minor keys per instrument, lengths of
        2, 4 and 8 bars, tempos from 70 to 170 bpm, every feel an instrument plays in
        turn over each length, and filter values. */
    class LibraryPlan
    {
    public:
        static std::vector<LoopRecipe> make (int count);

        static const std::vector<std::string>& moods();
        static const std::vector<std::string>& styles();
        static const std::vector<std::string>& eras();
        static const std::vector<std::string>& instrumentNames();

        static int patternCount (Instrument instrument);

        // The drum patterns by feel (LoopSynth plays them).
        static constexpr int fourOnTheFloorPattern = 0, backbeatPattern = 1, sixteenthsPattern = 2, halfTimePattern = 3, breakbeatPattern = 4,
                             syncopatedPattern = 5, shufflePattern = 6, waltzPattern = 7;

        /** The feel of a drum pattern: the sixteenths (its kick syncopated) and the two
            syncopated patterns are breakbeats. A tonal loop's pattern is its Feel. */
        static Feel feelOfDrumPattern (int pattern);
    };

} // namespace qsv
