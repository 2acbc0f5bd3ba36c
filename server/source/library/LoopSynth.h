#pragma once

#include "../audio/AudioBuffer.h"
#include "LoopSpec.h"

namespace qsv
{

    /** Renders a loop from its spec: chord progressions in the spec's key played by
        simple keys, bass, pad and plucked-string voices, or a drum kit pattern.
        Deterministic: the same spec (and transposition) gives the same samples. */
    class LoopSynth
    {
    public:
        static MonoAudio render (const LoopSpec& spec, double sampleRate, int transpose = 0);

        /** The chord roots and qualities of a progression, as semitone offsets from the
            key's tonic, one chord per bar. */
        static std::vector<std::vector<int>> chords (const LoopSpec& spec);
    };

} // namespace qsv
