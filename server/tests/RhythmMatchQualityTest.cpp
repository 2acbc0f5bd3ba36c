// Rhythm matching against the default library, over loopback: grooves of six feels
// played by kits of their own find a drum loop of their own feel first in drums mode and
// a tonal loop of their own feel first in rhythm mode, and the tempo only orders loops
// of one feel.

#include "library/LibraryPlan.h"
#include "matching/LoopMatcher.h"
#include "support/Captures.h"
#include "support/GrooveSet.h"

#include "audio/OggVorbisCodec.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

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

namespace
{
    struct FeelTally
    {
        int cases = 0, ownFeelFirst = 0, meterRight = 0;
        std::string misses;
    };

    /** Sends the grooves of one feel (three tempos, two written variants on kits of their
        own) in a match mode (2 rhythm, 3 drums) and counts the replies whose first loop is
        of the groove's feel, and of its meter. */
    FeelTally tallyOwnFeelFirst (RunningService& service, Feel feel, int mode)
    {
        const auto token = service.tokenFor ("subscriber@quillora.local");
        auto c = service.client();
        FeelTally t;
        for (const auto& g : grooveSet ({ 85, 110, 140 }, 2, 5))
        {
            if (g.feel != feel)
                continue;
            auto r = requestMatches (c, token, OggVorbisCodec::encode (renderGroove (g, 48000.0), 0.4f, 2), g.bpm, mode);
            EXPECT_TRUE (r);
            if (! r)
                continue;
            EXPECT_EQ (r->status, 200) << r->body;
            const auto list = json::parse (r->body).at ("Matches");
            EXPECT_FALSE (list.empty());
            if (list.empty())
                continue;
            const auto* top = service.get().library().find (list[0].at ("LoopId"));
            EXPECT_EQ (top->recipe.tonal(), mode != 3) << top->recipe.id;
            const bool own = top->recipe.feel() == g.feel;
            ++t.cases;
            t.ownFeelFirst += own ? 1 : 0;
            t.meterRight += top->recipe.beatsPerBar == (g.feel == Feel::waltz ? 3 : 4) ? 1 : 0;
            if (! own)
                t.misses += " " + g.describe() + "->" + feelName (top->recipe.feel()) + " (" + instrumentName (top->recipe.instrument) + ") at "
                    + std::to_string (top->recipe.bpm);
        }
        std::cout << "[ rhythm ] " << (mode == 3 ? "drums" : "rhythm") << " mode, " << feelName (feel) << ": own feel first in " << t.ownFeelFirst << " of "
                  << t.cases << ", meter right in " << t.meterRight << ";" << t.misses << std::endl;
        return t;
    }
} // namespace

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
    const auto t = tallyOwnFeelFirst (service, GetParam(), 3);
    ASSERT_EQ (t.cases, 6);
    EXPECT_GE (t.ownFeelFirst, GetParam() == Feel::breakbeat ? t.cases - 1 : t.cases) << t.misses;
}

// Rhythm mode offers the tonal loops, whose recipes state their feel as the drum loops'
// do: a groove finds a keys, bass, pad or pluck loop of its own feel and meter first (a
// shuffle a swung one, a waltz one in 3/4), not the nearest in tempo. A groove may go
// to a neighbouring feel once.
TEST_P (GrooveFeel, GroovesFindATonalLoopOfTheirOwnFeelFirstInRhythmMode)
{
    RunningService service (RunningService::testConfig (240));
    const auto t = tallyOwnFeelFirst (service, GetParam(), 2);
    ASSERT_EQ (t.cases, 6);
    EXPECT_GE (t.ownFeelFirst, t.cases - 1) << t.misses;
    EXPECT_GE (t.meterRight, GetParam() == Feel::waltz ? t.cases : t.cases - 1) << t.misses;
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
            EXPECT_EQ (feelName (top->recipe.feel()), std::string (feelName (Feel::fourOnTheFloor))) << g.describe();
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

TEST (RhythmMatchQuality, LibraryTonalLoopsShowTheFeelOfTheirPattern)
{
    RunningService service (RunningService::testConfig (240));
    const auto& loops = service.get().library().loops();
    // Every feel is played by every tonal instrument (the bass plays no waltz), and what the
    // matcher reads from each tonal loop's own analysis is the feel its recipe states: the
    // drum loop nearest it in rhythm is of that feel for nine in ten of a feel's loops, and
    // its meter is the recipe's. A pluck's strum reaches down where a root sits and may read
    // as a root on every beat (three of today's 33 backbeat loops, all plucks).
    std::map<std::pair<Instrument, Feel>, int> played;
    std::map<Feel, int> loopsOf, nearestOwn;
    std::string misses, meterMisses;
    for (const auto& l : loops)
    {
        if (! l.recipe.tonal())
            continue;
        ++played[{ l.recipe.instrument, l.recipe.feel() }];
        ++loopsOf[l.recipe.feel()];
        if (l.features.beatsPerBar != l.recipe.beatsPerBar || l.recipe.beatsPerBar != (l.recipe.feel() == Feel::waltz ? 3 : 4))
            meterMisses += " " + l.recipe.id;
        const LoopEntry* nearest = nullptr;
        double distance = 2.0;
        for (const auto& d : loops)
            if (! d.recipe.tonal() && LoopMatcher::rhythmDistance (l.features, d.features) < distance)
            {
                distance = LoopMatcher::rhythmDistance (l.features, d.features);
                nearest = &d;
            }
        ASSERT_NE (nearest, nullptr);
        if (nearest->recipe.feel() == l.recipe.feel())
            ++nearestOwn[l.recipe.feel()];
        else
            misses += " " + l.recipe.id + " (" + instrumentName (l.recipe.instrument) + ", " + feelName (l.recipe.feel()) + ")->" + feelName (nearest->recipe.feel());
    }
    std::cout << "[ rhythm ] tonal loops nearest a drum loop of their own feel:";
    for (const auto& [feel, count] : loopsOf)
        std::cout << " " << feelName (feel) << " " << nearestOwn[feel] << " of " << count << ";";
    std::cout << misses << std::endl;
    EXPECT_EQ (meterMisses, "");
    for (int f = 0; f < (int) Feel::count; ++f)
    {
        const auto feel = (Feel) f;
        EXPECT_GE (loopsOf[feel], 20) << feelName (feel);
        EXPECT_GE (nearestOwn[feel], 0.9 * loopsOf[feel]) << feelName (feel) << ":" << misses;
        for (const auto instrument : { Instrument::keys, Instrument::bass, Instrument::pad, Instrument::pluck })
            if (instrument != Instrument::bass || feel != Feel::waltz)
            {
                EXPECT_GE ((played[{ instrument, feel }]), 5) << instrumentName (instrument) << " " << feelName (feel);
            }
    }
}
