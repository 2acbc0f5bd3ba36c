// Rhythm matching against the default library, over loopback: grooves of six feels
// played by kits of their own find a loop of their own feel first, and the tempo only
// orders loops of one feel.

#include "library/LibraryPlan.h"
#include "matching/LoopMatcher.h"
#include "support/Captures.h"
#include "support/GrooveSet.h"

#include "audio/OggVorbisCodec.h"

#include <gtest/gtest.h>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace qsv::test
{
    // How gtest names a case's parameter (found by argument-dependent lookup).
    void PrintTo (Feel feel, std::ostream* out)
    {
        *out << feelName (feel);
    }
} // namespace qsv::test

// One case per feel: grooves of that feel at three tempos, in two written variants
// on kits of their own (qsv_groove_report prints the confusion of a larger set), each
// must find a loop of its own feel first, however near in tempo a loop of another
// feel sits. Breaks whose off-beat snare falls on the kick's step may go to a plain
// backbeat once.
class GrooveFeel : public ::testing::TestWithParam<Feel>
{
};

TEST_P (GrooveFeel, GroovesFindALoopOfTheirOwnFeelFirstInDrumsMode)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();

    int cases = 0, ownFeelFirst = 0;
    std::string misses;
    for (const auto& g : grooveSet ({ 85, 110, 140 }, 2, 5))
    {
        if (g.feel != GetParam())
            continue;
        auto r = requestMatches (c, token, OggVorbisCodec::encode (renderGroove (g, 48000.0), 0.4f, 2), g.bpm, 3);
        ASSERT_TRUE (r);
        ASSERT_EQ (r->status, 200) << r->body;
        const auto list = json::parse (r->body).at ("Matches");
        ASSERT_FALSE (list.empty());
        const auto* top = service.get().library().find (list[0].at ("LoopId"));
        const bool own = feelOfLibraryPattern (top->recipe.pattern) == g.feel;
        ++cases;
        ownFeelFirst += own ? 1 : 0;
        if (! own)
            misses += " " + g.describe() + "->" + feelName (feelOfLibraryPattern (top->recipe.pattern)) + " at " + std::to_string (top->recipe.bpm);
    }
    std::cout << "[ rhythm ] " << feelName (GetParam()) << ": own feel first in " << ownFeelFirst << " of " << cases << ";" << misses << std::endl;
    ASSERT_EQ (cases, 6);
    EXPECT_GE (ownFeelFirst, GetParam() == Feel::breakbeat ? cases - 1 : cases) << misses;
}

std::string feelTestName (const ::testing::TestParamInfo<Feel>& info)
{
    static const char* names[] = { "FourOnTheFloor", "Backbeat", "HalfTime", "Breakbeat", "Shuffle", "Waltz" };
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (RhythmMatchQuality, GrooveFeel,
    ::testing::Values (Feel::fourOnTheFloor, Feel::backbeat, Feel::halfTime, Feel::breakbeat, Feel::shuffle, Feel::waltz), feelTestName);

TEST (RhythmMatchQuality, AGrooveOnEveryBeatWithoutASnareIsReadIn4And4)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();

    // A kick on every beat and eighth hats, nothing on 2 and 4: the onsets repeat over a
    // 3/4 bar as well as over a 4/4 one, so the meter is the common one. The bright kit's
    // kick rings a sine that counts as pitched, whose chroma changing beat by beat read
    // such grooves as 3/4 at these tempos (every humanisation at 76, 100 and 136 bpm).
    for (const int bpm : { 76, 100, 136, 148 })
        for (const int kit : { 2, 0 })
        {
            GrooveCase g;
            g.feel = Feel::fourOnTheFloor;
            g.variant = 1;
            g.kit = kit;
            g.bpm = bpm;
            g.seed = 0x5eed00ULL + (uint64_t) bpm;
            auto r = requestMatches (c, token, OggVorbisCodec::encode (renderGroove (g, 48000.0), 0.4f, 2), bpm, 3);
            ASSERT_TRUE (r);
            ASSERT_EQ (r->status, 200) << r->body;
            const auto reply = json::parse (r->body);
            EXPECT_EQ (reply.at ("Loop").at ("BeatsPerBar"), 4) << g.describe();
            const auto list = reply.at ("Matches");
            ASSERT_FALSE (list.empty());
            const auto* top = service.get().library().find (list[0].at ("LoopId"));
            EXPECT_EQ (feelName (feelOfLibraryPattern (top->recipe.pattern)), std::string (feelName (Feel::fourOnTheFloor))) << g.describe();
        }
}

TEST (RhythmMatchQuality, TempoOrdersLoopsOfOneFeelAndNeverLiftsAnotherFeel)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();
    const auto& loops = service.get().library().loops();

    // A library pattern played by another kit noise, at tempos where a loop of another
    // feel sits at exactly half or the same tempo: four-on-the-floor at 140 bpm, a
    // backbeat at 90, a half-time groove at 128.
    struct Case
    {
        int pattern, bpm;
    };
    for (const auto& k : { Case { LibraryPlan::fourOnTheFloorPattern, 140 }, Case { LibraryPlan::backbeatPattern, 90 },
             Case { LibraryPlan::halfTimePattern, 128 }, Case { LibraryPlan::shufflePattern, 110 } })
    {
        LoopRecipe recipe;
        recipe.instrument = Instrument::drums;
        recipe.pattern = k.pattern;
        recipe.bpm = k.bpm;
        recipe.bars = 2;
        recipe.seed = 0x5eedULL + (uint64_t) k.bpm; // another kit noise than any library loop's
        auto r = requestMatches (c, token, captureOf (recipe), k.bpm, 3);
        ASSERT_TRUE (r);
        ASSERT_EQ (r->status, 200) << r->body;
        const auto list = json::parse (r->body).at ("Matches");

        // The first loops are of the pattern, and among them the tempo counts.
        size_t samePattern = 0;
        double nearest = 1e9;
        for (const auto& l : loops)
            if (! l.recipe.tonal() && l.recipe.pattern == k.pattern)
            {
                ++samePattern;
                nearest = std::min (nearest, LoopMatcher::tempoDistance (k.bpm, l.recipe.bpm));
            }
        ASSERT_GE (list.size(), std::min<size_t> (samePattern, 5));
        for (size_t i = 0; i < std::min<size_t> (samePattern, 2); ++i)
        {
            const auto* entry = service.get().library().find (list[i].at ("LoopId"));
            EXPECT_EQ (entry->recipe.pattern, k.pattern) << "pattern " << k.pattern << " at " << k.bpm << " bpm, rank " << i;
        }
        // The first is within 15 % of the nearest in tempo.
        const auto* top = service.get().library().find (list[0].at ("LoopId"));
        EXPECT_LE (LoopMatcher::tempoDistance (k.bpm, top->recipe.bpm), nearest + 1.0) << "pattern " << k.pattern << " at " << k.bpm;
    }
}

TEST (RhythmMatchQuality, LibraryHalfTimeLoopsPutTheSnareOnBeatThreeAndTheKickOnOne)
{
    RunningService service (RunningService::testConfig (240));
    int halfTimeLoops = 0;
    for (const auto& l : service.get().library().loops())
    {
        if (l.recipe.tonal() || l.recipe.pattern != LibraryPlan::halfTimePattern)
            continue;
        ++halfTimeLoops;
        const auto& r = l.features.rhythm;
        // The analysis of the loop's own audio: a kick on the bar's first beat and none on
        // the third, the snare strongest on the third beat and nearly silent on 2 and 4.
        const auto strongest = [&] (size_t band)
        { return std::max_element (r.begin() + (long) band * 16, r.begin() + (long) band * 16 + 16) - (r.begin() + (long) band * 16); };
        const float kickPeak = r[(size_t) strongest (0)];
        EXPECT_GE (r[0], 0.5f * kickPeak) << l.recipe.id;
        EXPECT_LT (r[8], 0.3f * kickPeak) << l.recipe.id;
        EXPECT_EQ (strongest (1), 8) << l.recipe.id;
        EXPECT_LT (r[16 + 4], 0.5f * r[16 + 8]) << l.recipe.id;
        EXPECT_LT (r[16 + 12], 0.5f * r[16 + 8]) << l.recipe.id;
        EXPECT_EQ (l.features.beatsPerBar, 4);
    }
    EXPECT_GE (halfTimeLoops, 3);
}

TEST (RhythmMatchQuality, LibraryDrumLoopsShowTheFeelOfTheirPattern)
{
    RunningService service (RunningService::testConfig (240));
    // What the matcher reads from each drum loop's own analysis, by pattern: a kick on
    // every beat for four-on-the-floor alone, the snare on 2 and 4 for the backbeats, on
    // 3 for half-time, off the beat for the breaks, late eighths for the shuffle.
    struct Expected
    {
        int pattern;
        bool kickOnEveryBeat, snareOnTwoAndFour, snareOnThree, snareOffTheBeat, swung;
    };
    const Expected table[] = {
        { LibraryPlan::fourOnTheFloorPattern, true, true, false, false, false },
        { LibraryPlan::backbeatPattern, false, true, false, false, false },
        { LibraryPlan::sixteenthsPattern, false, false, false, true, false },
        { LibraryPlan::halfTimePattern, false, false, true, false, false },
        { LibraryPlan::breakbeatPattern, false, false, false, true, false },
        { LibraryPlan::syncopatedPattern, false, false, false, true, false },
        { LibraryPlan::shufflePattern, false, true, false, false, true },
    };
    for (const auto& e : table)
    {
        int loops = 0;
        for (const auto& l : service.get().library().loops())
        {
            if (l.recipe.tonal() || l.recipe.pattern != e.pattern)
                continue;
            ++loops;
            const auto feel = LoopMatcher::feelOf (l.features);
            // Each measure is present above one value and absent below another.
            const auto check = [&] (bool expected, double value, double above, double below, const char* what)
            {
                EXPECT_TRUE (expected ? value > above : value < below) << l.recipe.id << " (pattern " << e.pattern << "): " << what << " " << value;
            };
            check (e.kickOnEveryBeat, feel.kickOnEveryBeat, 0.5, 0.2, "kick on every beat");
            check (e.snareOnTwoAndFour, feel.snareOnTwoAndFour, 0.8, 0.8, "snare on 2 and 4");
            check (e.snareOnThree, feel.snareOnThree, 0.5, 0.2, "snare on 3");
            check (e.snareOffTheBeat, feel.snareOffTheBeat, 0.2, 0.15, "snare off the beat");
            // Sixteenths sound every step and the syncopated hats every other one: neither
            // is straight eighths or swung.
            if (e.pattern != LibraryPlan::sixteenthsPattern && e.pattern != LibraryPlan::syncopatedPattern)
                check (e.swung, feel.swing, 0.8, 0.5, "swing");
        }
        EXPECT_GE (loops, 2) << "pattern " << e.pattern;
    }
}
