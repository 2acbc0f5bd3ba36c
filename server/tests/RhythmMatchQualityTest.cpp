// Rhythm matching against the default library: a capture of each drum feel at four
// tempos finds a loop of its own feel first, and the top five lie near its tempo.

#include "library/LibraryPlan.h"
#include "matching/LoopMatcher.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    // The library's drum patterns by feel.
    struct Feel
    {
        const char* name;
        // Compared with the pattern of the best match's recipe, so it has to be the number the
        // library's own recipes use.
        int pattern;
    };
    const Feel feels[] = { { "four-on-the-floor", 0 }, { "backbeat", 1 }, { "sixteenths", 2 }, { "half-time", 3 }, { "breakbeat", 4 } };

    bool nearTempo (double capture, double loop)
    {
        return LoopMatcher::tempoDistance (capture, loop) <= 1.0;
    }
} // namespace

TEST (RhythmMatchQuality, EachFeelFindsItsOwnFeelFirstAndTopFiveNearItsTempo)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();

    int cases = 0, ownFeelFirst = 0;
    std::string misses;
    for (const auto& feel : feels)
    {
        for (int bpm : { 90, 110, 128, 140 })
        {
            LoopRecipe recipe;
            recipe.instrument = Instrument::drums;
            recipe.pattern = feel.pattern;
            recipe.bpm = bpm;
            recipe.bars = 2;
            recipe.seed = 0x5eedULL + (uint64_t) bpm; // another kit noise than any library loop's
            auto r = requestMatches (c, token, captureOf (recipe), bpm, 3);
            ASSERT_TRUE (r);
            ASSERT_EQ (r->status, 200) << r->body;
            const auto list = json::parse (r->body).at ("Matches");
            // The code below reads entry 0 and up to entry 4, so a shorter list must stop the test
            // here.
            ASSERT_GE (list.size(), 5u);

            ++cases;
            // Looks the id up in the running service's own library, because the pattern is read
            // from the loop's recipe and not from the answer.
            const auto* top = service.get().library().find (list[0].at ("LoopId"));
            if (top->recipe.pattern == feel.pattern)
                ++ownFeelFirst;
            else
                misses += std::string (" ") + feel.name + "@" + std::to_string (bpm) + "->pattern " + std::to_string (top->recipe.pattern);

            // Counts the drum loops the library has near this tempo, since it may hold fewer than
            // five. With three of them only ranks 0 to 2 are checked, and a loop further off may
            // fill the rest.
            size_t inRange = 0;
            for (const auto& l : service.get().library().loops())
                inRange += ! l.recipe.tonal() && nearTempo (bpm, l.recipe.bpm) ? 1 : 0;
            for (size_t i = 0; i < 5 && i < inRange; ++i)
                EXPECT_TRUE (nearTempo (bpm, list[i].at ("BeatsPerMinute").get<double>()))
                    << feel.name << " at " << bpm << " bpm: match " << i << " is at " << list[i].at ("BeatsPerMinute");
        }
    }
    // Printed on a pass too, so a slow loss of quality shows before the limit below is reached.
    std::cout << "[ rhythm ] own feel first in " << ownFeelFirst << " of " << cases << misses << std::endl;
    // Five feels at four tempos make 20 cases, so at least 0.9 * 20 = 18 must put their own feel
    // first; two misses still pass.
    EXPECT_GE (ownFeelFirst, 0.9 * cases);
}
