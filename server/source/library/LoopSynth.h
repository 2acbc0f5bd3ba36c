#pragma once

#include "../audio/AudioBuffer.h"
#include "LoopRecipe.h"

#include <vector>

namespace qsv
{

    /** Renders a loop from its recipe: chord progressions in the recipe's key played by
        simple keys, bass, pad and plucked-string voices, or a drum kit pattern.
        Deterministic: the same recipe (and transposition) gives the same samples. */
    class LoopSynth
    {
    public:
        static MonoAudio render (const LoopRecipe& recipe, double sampleRate, int transpose = 0);

        /** The chords a loop is built from, each as its three notes in semitones from the
            key's tonic (root first), one chord per half bar. */
        static std::vector<std::vector<int>> chords (const LoopRecipe& recipe);

        struct Note
        {
            int step = 0; // sixteenth from the loop's start
            int midi = 0;
            int length = 1;     // in sixteenths: to the next note, or to where its chord gives way
            float level = 1.0f; // the low root full, stabs a little and light notes well below
        };

        /** The notes a bass loop plays (nothing for other instruments), as `render` plays them. */
        static std::vector<Note> bassLine (const LoopRecipe& recipe, int transpose = 0);
    };

} // namespace qsv
