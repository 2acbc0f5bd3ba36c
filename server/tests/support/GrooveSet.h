#pragma once

#include "audio/AudioBuffer.h"
#include "library/LoopRecipe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qsv::test
{

    // The feels a drum capture is heard in are the library's (a loop's recipe states its own).
    using qsv::Feel;
    using qsv::feelName;

    /** One groove of the groove-evaluation set, played by a kit of its own (not the
        library's): each feel in a few written variants, with humanised timing and
        levels, alone or under a chord part. */
    struct GrooveCase
    {
        Feel feel = Feel::backbeat;
        int variant = 0; // which of the feel's written patterns (3 and 4 held out)
        int bpm = 120;
        int kit = 0;        // 0 tight electronic, 1 boomy acoustic, 2 bright and thin, 3 long 808 (held out)
        bool music = false; // a held chord part under the drums
        uint64_t seed = 1;

        std::string describe() const;
    };

    /** Every feel at every tempo, `variants` times with other patterns and kits. The
        held-out set plays only patterns and a kit that nothing was tuned on. */
    std::vector<GrooveCase> grooveSet (const std::vector<int>& tempos, int variants, uint64_t seed, bool heldOut = false);

    /** The groove as a capture: whole bars from a bar line, to at least eight seconds. */
    MonoAudio renderGroove (const GrooveCase& groove, double sampleRate);

} // namespace qsv::test
