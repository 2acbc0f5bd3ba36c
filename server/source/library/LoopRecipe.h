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
        int beatsPerBar = 4; // 3 for the waltz drum pattern, 4 for everything else
        int pattern = 0;     // rhythm pattern of the instrument
        int progression = 0;
        std::string mood, style, era;
        int points = 1;
        uint64_t seed = 0;

        bool tonal() const { return instrument != Instrument::drums; }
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
