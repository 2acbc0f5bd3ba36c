#pragma once

#include "../analysis/AudioFeatures.h"

#include <string>
#include <vector>

namespace qsv
{

    enum class Instrument
    {
        keys,
        bass,
        pad,
        pluck,
        drums
    };

    const char* instrumentName (Instrument instrument);

    /** The feel a loop is played in, as a loop library states it: drum patterns by their
        kick and snare, tonal patterns by where their low root, their stabs and their
        light notes fall (LibraryPlan lays out which pattern plays which). */
    enum class Feel
    {
        fourOnTheFloor,
        backbeat,
        halfTime,
        breakbeat,
        shuffle,
        waltz, // 3/4
        count
    };

    const char* feelName (Feel feel);

    /** Everything that defines one generated loop. The synthesiser renders the same
        audio from the same recipe every time, so a recipe is the loop's true identity
        and the ground truth the matching tests measure against. */
    struct LoopRecipe
    {
        std::string id; // "QL" + four digits: the only loop ids the service accepts
        std::string title;
        Instrument instrument = Instrument::keys;
        int keyPitch = 0; // 0 = C; unused for drums
        bool minor = false;
        int bpm = 120;
        int bars = 4;
        int beatsPerBar = 4; // 3 for the waltz patterns, 4 for everything else
        int pattern = 0;     // rhythm pattern of the instrument (for tonal loops, its Feel)
        int progression = 0;
        std::string mood, style, era;
        int points = 1;
        uint64_t seed = 0;

        bool tonal() const { return instrument != Instrument::drums; }
        Feel feel() const;
        double seconds() const { return bars * beatsPerBar * 60.0 / bpm; }
    };

    /** A loop of the library as the service serves it: recipe, analysis, overview. */
    struct LoopEntry
    {
        LoopRecipe recipe;
        AudioFeatures features;
        std::vector<int> waveGraph; // 560 values, 0..10000
        std::string keyText;        // key of the recipe, "" for drums
    };

} // namespace qsv
