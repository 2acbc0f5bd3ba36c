#include "LibraryPlan.h"

#include <cstdio>

namespace qsv
{

    namespace
    {
        // Each step can be undone modulo 2^64 (both multipliers are odd), so different inputs give
        // different results, and neighbouring indices end up with unrelated bits.
        uint64_t mix (uint64_t x)
        {
            x += 0x9e3779b97f4a7c15ULL;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
            return x ^ (x >> 31);
        }

        const char* adjectives[] = { "Velvet", "Neon", "Dusty", "Golden", "Midnight", "Hazy", "Crystal", "Rusty",
            "Silver", "Faded", "Electric", "Quiet", "Amber", "Cobalt", "Paper", "Wild" };
        const char* nouns[] = { "Harbour", "Skyline", "Garden", "Engine", "Lantern", "River", "Canyon", "Window",
            "Signal", "Orbit", "Meadow", "Tape", "Alley", "Comet", "Shore", "Circuit" };
    } // namespace

    const char* instrumentName (Instrument instrument)
    {
        switch (instrument)
        {
            case Instrument::keys:
                return "Keys";
            case Instrument::bass:
                return "Bass";
            case Instrument::pad:
                return "Pad";
            case Instrument::pluck:
                return "Pluck";
            case Instrument::drums:
                return "Drums";
        }
        return "Keys";
    }

    const char* feelName (Feel feel)
    {
        static const char* names[] = { "four-on-the-floor", "backbeat", "half-time", "breakbeat", "shuffle", "3/4" };
        const int i = (int) feel;
        return i >= 0 && i < (int) Feel::count ? names[i] : "none";
    }

    Feel LibraryPlan::feelOfDrumPattern (int pattern)
    {
        static const Feel feels[] = { Feel::fourOnTheFloor, Feel::backbeat, Feel::breakbeat, Feel::halfTime, Feel::breakbeat, Feel::breakbeat,
            Feel::shuffle, Feel::waltz };
        return feels[((pattern % 8) + 8) % 8];
    }

    Feel LoopRecipe::feel() const
    {
        return tonal() ? (Feel) (pattern % (int) Feel::count) : LibraryPlan::feelOfDrumPattern (pattern);
    }

    const std::vector<std::string>& LibraryPlan::moods()
    {
        static const std::vector<std::string> v { "Bright", "Chill", "Dark", "Energetic", "Melancholic", "Warm" };
        return v;
    }

    const std::vector<std::string>& LibraryPlan::styles()
    {
        static const std::vector<std::string> v { "Ambient", "Hip Hop", "House", "Lo-Fi", "Pop", "Techno" };
        return v;
    }

    const std::vector<std::string>& LibraryPlan::eras()
    {
        static const std::vector<std::string> v { "80s", "90s", "Modern" };
        return v;
    }

    const std::vector<std::string>& LibraryPlan::instrumentNames()
    {
        static const std::vector<std::string> v { "Bass", "Drums", "Keys", "Pad", "Pluck" };
        return v;
    }

    int LibraryPlan::patternCount (Instrument instrument)
    {
        // A bass line states its chords half bar by half bar; a 3/4 bar has no even halves
        // for it, and a waltz's bass is the keys' or the pluck's low root. The waltz is the
        // last feel, so the bass plays all the others.
        if (instrument == Instrument::drums)
            return 8;
        return instrument == Instrument::bass ? (int) Feel::count - 1 : (int) Feel::count;
    }

    std::vector<LoopRecipe> LibraryPlan::make (int count)
    {
        std::vector<LoopRecipe> recipes;
        for (int i = 0; i < count; ++i)
        {
            const uint64_t h = mix ((uint64_t) i * 7919ULL + 17ULL);
            LoopRecipe s;
            char id[16];
            std::snprintf (id, sizeof (id), "QL%04d", i + 1);
            s.id = id;
            s.instrument = (Instrument) (i % 5);
            const int n = i / 5; // loop number within its instrument
            const int keyMode = (n * 5 + (i % 5) * 7) % 24;
            s.keyPitch = keyMode % 12;
            s.minor = keyMode >= 12;
            static const int lengths[] = { 2, 4, 8 };
            s.bars = lengths[(n + i % 5) % 3];
            s.bpm = 70 + (int) (h % 101);
            // A tonal loop's pattern is its feel. The feels take turns over every third loop
            // of an instrument, whose length the loop's place within three sets, so that
            // every instrument plays every feel in every length (drawn at random, as the drum
            // patterns are, a feel could come in few of an instrument's loops or lengths).
            s.pattern = s.tonal() ? (n / 3 + i % 5) % patternCount (s.instrument) : (int) ((h >> 8) % (uint64_t) patternCount (s.instrument));
            if (s.feel() == Feel::waltz)
                s.beatsPerBar = 3;
            // Two bars of a tonal waltz hold one bar line the analysis hears: the loop's first
            // onset has no frame before it to rise from, and its oom-pah-pah sounds on every
            // beat, so its onsets repeat over four beats nearly as well as over three (every
            // two-bar pad waltz was read as 4/4). Four bars tell it.
            if (s.tonal() && s.feel() == Feel::waltz && s.bars == 2)
                s.bars = 4;
            s.progression = (int) ((h >> 16) % 3);
            s.mood = moods()[(h >> 24) % moods().size()];
            s.style = styles()[(h >> 32) % styles().size()];
            s.era = eras()[(h >> 40) % eras().size()];
            s.points = 1 + (int) ((h >> 48) % 4);
            s.seed = h;
            s.title = std::string (adjectives[(h >> 52) % 16]) + " " + nouns[(h >> 56) % 16] + " " + instrumentName (s.instrument);
            recipes.push_back (s);
        }
        return recipes;
    }

} // namespace qsv
