#pragma once

#include "audio/AudioBuffer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qsv::test
{

    /** One rendered progression of the key-evaluation set: a set made apart from the
        loop library (its own voices, progressions, voicings and drums) so that key
        detection is measured on music it was not built from. */
    struct KeyCase
    {
        int keyPitch = 0; // 0 = C
        bool minor = false;
        int beatsPerBar = 4; // 3 or 4
        int bpm = 120;
        int timbre = 0;      // 0 electric piano, 1 saw pad, 2 organ, 3 plucked guitar
        int progression = 0; // index into the mode's progressions (majors 7 to 10 open on vi, minors 5, 6 and 9 on VI)
        int voicing = 0;     // 0 root position, 1 first inversion, 2 second inversion, 3 voice-led
        bool bass = false;
        int drums = 0;          // 0 none, 1 mixed in, 2 drum-heavy (the drums carry most of the energy)
        bool drumsOnly = false; // the drums alone, which must not be given a key

        std::string describe() const;
    };

    /** `variantsPerKey` cases for each of the 24 keys; the seed varies everything but
        the key. Different seeds give different sets (one to tune on, one to test).
        Without `otherOpenings` only progressions that open at home (or cadence to it at
        once) are drawn; with it also majors that open on IV or vi and minors on VI or iv. */
    std::vector<KeyCase> keyEvalSet (int variantsPerKey, uint64_t seed, bool otherOpenings = true);

    /** The case as a capture: its progression played once or more, whole, to at least
        eight seconds (as the plug-in lengthens a short capture). */
    MonoAudio renderKeyCase (const KeyCase& keyCase, double sampleRate);

    /** How a reported key relates to the true one. */
    enum class KeyOutcome
    {
        exact,    // key and mode
        relative, // the relative major or minor
        fifth,    // a fifth off (same or relative mode)
        other,
        none // no key reported
    };

    KeyOutcome classifyKey (int truthPitch, bool truthMinor, bool reported, int foundPitch, bool foundMinor);

    struct KeyConfusion
    {
        std::array<int, 5> counts {}; // by KeyOutcome
        int total = 0;
        int drumHeavy = 0, drumHeavyKept = 0; // drum-heavy cases, and those whose key was right or relative
        int minorCases = 0, minorExact = 0;

        void add (const KeyCase& keyCase, KeyOutcome outcome);
        double share (KeyOutcome outcome) const;
        std::string table() const; // one Markdown row per outcome
    };

} // namespace qsv::test
