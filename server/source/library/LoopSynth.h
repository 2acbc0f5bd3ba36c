#pragma once

#include "../audio/AudioBuffer.h"
#include "LoopRecipe.h"

namespace qsv
{

    /** Renders a loop from its recipe: chord progressions in the recipe's key played by
        simple keys, bass, pad and plucked-string voices, or a drum kit pattern.
        Deterministic: the same recipe (and transposition) gives the same samples. */
    class LoopSynth
    {
    public:
        static MonoAudio render (const LoopRecipe& recipe, double sampleRate, int transpose = 0);

        /** The chord roots and qualities of a progression, as semitone offsets from the
            key's tonic, one chord per bar. */
        static std::vector<std::vector<int>> chords (const LoopRecipe& recipe);
    };

} // namespace qsv
