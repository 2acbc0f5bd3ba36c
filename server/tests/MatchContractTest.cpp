// Contract and quality tests of the match call: reply shape, modes, shifts, filters.

#include "library/LibraryPlan.h"
#include "matching/LoopMatcher.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// The suite shares one service and one subscriber token, created together before the first test.
// The tests pick a loop from the running library, turn its recipe into a capture and send that, so
// the right answer is known from the recipe.
class MatchContract : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        service = new RunningService (RunningService::testConfig (60));
        token = new std::string (service->tokenFor ("subscriber@quillora.local"));
    }
    static void TearDownTestSuite()
    {
        delete service;
        delete token;
    }
    // Finds the first loop of an instrument with at least four bars. The mode is ignored for
    // drums, and a missing loop throws, so no test goes on with a wrong one. The reference points
    // into the service's library and is valid only while the service lives.
    static const LoopEntry& firstOf (Instrument instrument, bool minor = false)
    {
        for (const auto& l : service->get().library().loops())
            if (l.recipe.instrument == instrument && (instrument == Instrument::drums || l.recipe.minor == minor) && l.recipe.bars >= 4)
                return l;
        throw std::runtime_error ("no such loop");
    }
    // Sends one capture and returns the parsed reply. In the tests below, modes 1 and 2 must offer
    // no drums and mode 3 nothing but drums; extra adds form fields such as limit, shift or
    // filters.
    static json matches (const std::string& ogg, int bpm, int mode, const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        auto c = service->client();
        auto r = requestMatches (c, *token, ogg, bpm, mode, extra);
        EXPECT_TRUE (r);
        EXPECT_EQ (r->status, 200) << r->body;
        return json::parse (r->body);
    }
    static RunningService* service;
    static std::string* token;
};
RunningService* MatchContract::service = nullptr;
std::string* MatchContract::token = nullptr;

TEST_F (MatchContract, ReplyHasLoopKeyTunedAndLimitedMatchesWithHistoryId)
{
    const auto& loop = firstOf (Instrument::keys);
    const auto reply = matches (captureOf (loop.recipe), loop.recipe.bpm, 1, { { "limit", "7" } });
    EXPECT_EQ (reply.at ("matchHistoryId").get<std::string>().size(), 24u);
    EXPECT_EQ (reply.at ("Loop").at ("Key"), loop.keyText);
    EXPECT_EQ (reply.at ("Loop").at ("Tuned"), true);
    const auto& list = reply.at ("Matches");
    ASSERT_EQ (list.size(), 7u);
    // Starts below zero so that a first match with distance 0 passes the ordering check.
    double previous = -1.0;
    for (const auto& m : list)
    {
        EXPECT_EQ (m.at ("matchHistoryId"), reply.at ("matchHistoryId"));
        EXPECT_GE (m.at ("Distance").get<double>(), previous); // best first
        previous = m.at ("Distance");
        EXPECT_NE (m.at ("Instrument"), "Drums");
        // With no range sent, shifts run from -5 to 6. These are twelve semitone steps, so each
        // pitch can be reached in exactly one way.
        EXPECT_GE (m.at ("Shift").get<double>(), -5.0);
        EXPECT_LE (m.at ("Shift").get<double>(), 6.0);
        EXPECT_EQ (m.at ("WaveGraphData").size(), 560u);
    }
    EXPECT_EQ (list[0].at ("LoopId"), loop.recipe.id); // a loop finds itself first
    EXPECT_EQ (list[0].at ("Shift"), 0.0);
}

TEST_F (MatchContract, TransposedCaptureGetsLoopsOfItsKeyFirstWithTheRightShift)
{
    const auto& loop = firstOf (Instrument::pad, true);
    const auto reply = matches (captureOf (loop.recipe, 2), loop.recipe.bpm, 1);
    // The capture is the loop moved up two semitones, wrapped at the octave: pitch 11 becomes (11
    // + 2) % 12 = 1.
    const int captureKey = (loop.recipe.keyPitch + 2) % 12;
    const std::string found = reply.at ("Loop").at ("Key");
    EXPECT_TRUE (found == keyName (captureKey, true) || found == keyName ((captureKey + 3) % 12, false)) << found; // or its relative major

    bool sawSource = false;
    const auto& list = reply.at ("Matches");
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto* entry = service->get().library().find (list[i].at ("LoopId"));
        ASSERT_NE (entry, nullptr);
        const int shift = (int) list[i].at ("Shift").get<double>();
        // The expected shift is worked out from the known capture key, not from the key the
        // service reported, so a reply that names the relative major is held to the same shifts.
        const auto fit = LoopMatcher::keyShift (captureKey, true, entry->recipe.keyPitch, entry->recipe.minor, -5, 6);
        if (i < 5)
        {
            EXPECT_EQ (shift, *fit) << "match " << i << " is not moved into the capture's key";
        }
        // The source loop needs the same +2 that was applied to the capture, and it must rank
        // among the first five. Without sawSource these checks would pass unnoticed if the loop
        // were not in the list.
        if (entry->recipe.id == loop.recipe.id)
        {
            sawSource = true;
            EXPECT_EQ (shift, 2);
            EXPECT_LT (i, 5u);
        }
    }
    EXPECT_TRUE (sawSource);
}

TEST_F (MatchContract, ShiftStaysInsideTheSentRange)
{
    const auto& loop = firstOf (Instrument::keys);
    // The capture is moved by 5, so the source loop would need a shift of 5, beyond the upper
    // limit of 3; the sent range therefore matters in this request.
    const auto reply = matches (captureOf (loop.recipe, 5), loop.recipe.bpm, 1, { { "shift", "[-2,3]" } });
    for (const auto& m : reply.at ("Matches"))
    {
        EXPECT_GE (m.at ("Shift").get<double>(), -2.0);
        EXPECT_LE (m.at ("Shift").get<double>(), 3.0);
    }
}

TEST_F (MatchContract, DrumCaptureInDrumsModeRanksTheSamePatternNearItsTempoFirst)
{
    const auto& loop = firstOf (Instrument::drums);
    const auto reply = matches (captureOf (loop.recipe), loop.recipe.bpm, 3);
    const auto& list = reply.at ("Matches");
    ASSERT_FALSE (list.empty());
    // The tempo counts too: the loops of the same pattern near the capture's tempo come first.
    size_t samePattern = 0;
    // Counts how many loops share the pattern at a close tempo; that number is how many top ranks
    // must show the pattern.
    for (const auto& l : service->get().library().loops())
        samePattern += l.recipe.instrument == Instrument::drums && l.recipe.pattern == loop.recipe.pattern
                && LoopMatcher::tempoDistance (loop.recipe.bpm, l.recipe.bpm) <= 1.0
            ? 1
            : 0;
    // The loop ends with the list, so a reply shorter than samePattern is still checked for as far
    // as it goes.
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto* entry = service->get().library().find (list[i].at ("LoopId"));
        EXPECT_EQ (entry->recipe.instrument, Instrument::drums);
        if (i < samePattern)
        {
            EXPECT_EQ (entry->recipe.pattern, loop.recipe.pattern) << "rank " << i;
        }
    }
}

TEST_F (MatchContract, RhythmModeOffersNoDrumsAndFiltersApply)
{
    const auto& loop = firstOf (Instrument::bass);
    const auto rhythm = matches (captureOf (loop.recipe), loop.recipe.bpm, 2);
    ASSERT_FALSE (rhythm.at ("Matches").empty());
    for (const auto& m : rhythm.at ("Matches"))
        EXPECT_NE (m.at ("Instrument"), "Drums");
    EXPECT_EQ (rhythm.at ("Matches")[0].at ("LoopId"), loop.recipe.id);

    // Values in one field are alternatives, so Pad or Keys will do, while separate fields must all
    // hold: each match also needs the loop's mood.
    const auto filtered = matches (captureOf (loop.recipe), loop.recipe.bpm, 1, { { "Instrument", "Pad,Keys" }, { "Mood", loop.recipe.mood } });
    for (const auto& m : filtered.at ("Matches"))
    {
        EXPECT_TRUE (m.at ("Instrument") == "Pad" || m.at ("Instrument") == "Keys");
        EXPECT_EQ (m.at ("Mood"), loop.recipe.mood);
    }
}

// The loop id and the history id come from the same reply, as they would when a user drags out a
// match.
TEST_F (MatchContract, MatchHistoryIdCanBeRecordedWithADragOut)
{
    const auto& loop = firstOf (Instrument::keys);
    const auto reply = matches (captureOf (loop.recipe), loop.recipe.bpm, 1);
    auto c = service->client();
    auto r = c.Post ("/api/v5/dragOutHistory", tokenHeader (*token),
        formEncode ({ { "loopId", reply["Matches"][0]["LoopId"] }, { "matchHistoryId", reply["matchHistoryId"] }, { "bpm", "120" }, { "shift", "0" } }),
        "application/x-www-form-urlencoded");
    EXPECT_EQ (r->status, 200);
}
