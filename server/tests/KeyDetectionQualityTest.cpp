// Key detection measured twice: on a generated set of progressions that is not the
// library (all 24 keys, four voices, inversions, with and without bass and drums, 3/4
// and 4/4), and against the default library's own ground truth, every tonal loop's
// preview sent back as a capture.

#include "analysis/AudioAnalyser.h"
#include "library/LoopLibrary.h"
#include "support/KeyEvalSet.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// Each tonal loop's preview file is read as raw bytes, posted as a multipart upload with the
// loop's own BPM, and the Key in the reply is compared with the loop's keyText. Exact and relative
// answers both count towards the 90 percent.
TEST (KeyDetectionQuality, RightOrRelativeKeyForNinetyPercentOfTonalLoops)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("free@quillora.local");
    auto c = service.client();

    int tonal = 0, exact = 0, relative = 0;
    std::string misses;
    for (const auto& loop : service.get().library().loops())
    {
        if (! loop.recipe.tonal())
            continue;
        ++tonal;
        std::ifstream in (service.get().library().previewPath (loop), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        Multipart m;
        m.fields = { { "feature-name", "harmony" }, { "Percussive", "Nonpercussive" }, { "limit", "1" }, { "BPM", std::to_string (loop.recipe.bpm) } };
        m.files.push_back ({ "File", loop.recipe.id + ".ogg", "audio/ogg", bytes.str() });
        auto r = c.Post ("/api/v5/getRecommendations", tokenHeader (token), m.body(), m.contentType());
        ASSERT_TRUE (r);
        ASSERT_EQ (r->status, 200);
        const std::string found = json::parse (r->body).at ("Loop").at ("Key");
        // Both keys are reduced to their relative major before they are compared: minor on pitch 9
        // gives (9 + 3) % 12 = 0, the same number as major on pitch 0.
        const int truth = loop.recipe.minor ? (loop.recipe.keyPitch + 3) % 12 : loop.recipe.keyPitch;
        const bool minor = ! found.empty() && found.back() == 'm';
        // Stays -1 when the reply names no key or one that keyName never produces; foundMajor is
        // then -1 too, which no truth value equals, so the loop lands in the misses.
        int pitch = -1;
        for (int p = 0; p < 12; ++p)
            if (keyName (p, minor) == found)
                pitch = p;
        const int foundMajor = pitch < 0 ? -1 : (minor ? (pitch + 3) % 12 : pitch);
        // The exact test has to come first, because an exact answer also passes the relative test
        // below.
        if (found == loop.keyText)
            ++exact;
        else if (foundMajor == truth)
            ++relative;
        else
            misses += " " + loop.recipe.id + ":" + loop.keyText + "->" + (found.empty() ? "none" : found);
    }

    // The cast comes before the division; in whole numbers, 9 of 10 would give 0.
    const double rate = (double) (exact + relative) / tonal;
    std::cout << "[ key detection ] " << exact << " exact + " << relative << " relative of " << tonal << " tonal loops = " << rate * 100.0
              << " %; misses:" << misses << std::endl;
    RecordProperty ("keyDetectionRate", std::to_string (rate));
    EXPECT_GE (rate, 0.9);
}

TEST (KeyDetectionQuality, KeyAndModeOfGeneratedProgressionsInAll24Keys)
{
    // Four variants per key; qsv_key_report runs the larger set and prints the misses.
    KeyConfusion confusion;
    int withDrums = 0, meterFound = 0, threeFour = 0, threeFourFound = 0;
    for (const auto& c : keyEvalSet (4, 1))
    {
        const auto features = AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm);
        confusion.add (c, classifyKey (c.keyPitch, c.minor, features.tonal, features.keyPitch, features.minor));
        // The meter is judged only on captures with drums, so the 3/4 counts are a subset of
        // withDrums.
        if (c.drums != 0)
        {
            ++withDrums;
            meterFound += features.beatsPerBar == c.beatsPerBar ? 1 : 0;
            threeFour += c.beatsPerBar == 3 ? 1 : 0;
            threeFourFound += c.beatsPerBar == 3 && features.beatsPerBar == 3 ? 1 : 0;
        }
    }
    std::cout << "[ key evaluation ]\n"
              << confusion.table() << "\nmeter right for " << meterFound << " of " << withDrums << " captures with drums (3/4: " << threeFourFound << " of "
              << threeFour << ")" << std::endl;
    EXPECT_GE (confusion.share (KeyOutcome::exact), 0.9);
    EXPECT_GE (confusion.share (KeyOutcome::exact) + confusion.share (KeyOutcome::relative), 0.97);
    EXPECT_LE (confusion.share (KeyOutcome::fifth), 0.02);
    // Multiplying instead of dividing keeps the check valid when the set holds no drum-heavy case:
    // 0 >= 0 passes.
    EXPECT_GE (confusion.drumHeavyKept, 0.9 * confusion.drumHeavy);

    // The drums tell the meter: rhythm matching compares bars of the capture's own length.
    EXPECT_GE (meterFound, 0.9 * withDrums);
    // Checked apart from the total, since a detector that answers 4 for everything could still
    // score well overall if few captures were in 3/4.
    EXPECT_GE (threeFourFound, 0.9 * threeFour);
}
