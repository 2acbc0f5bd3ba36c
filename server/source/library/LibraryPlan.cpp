#include "LibraryPlan.h"

#include <cstdio>

namespace qsv
{

    namespace
    {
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
        return instrument == Instrument::drums ? 8 : 4;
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
            s.pattern = (int) ((h >> 8) % (uint64_t) patternCount (s.instrument));
            if (s.instrument == Instrument::drums && s.pattern == LibraryPlan::waltzPattern)
                s.beatsPerBar = 3;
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
