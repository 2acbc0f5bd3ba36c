#include "matching/MatchGraphGenerateJob.h"
#include "matching/QlsGraphGenerator.h"
#include "service/QlsMatchData.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

    std::shared_ptr<QlsMatchData> dataWith (const std::vector<std::vector<float>>& graphs)
    {
        auto data = std::make_shared<QlsMatchData>();

        for (size_t i = 0; i < graphs.size(); ++i)
        {
            auto match = std::make_unique<QlsMatch>();
            match->loopId = "L" + juce::String ((int) i + 1);
            match->trackTitle = "Loop " + juce::String ((int) i + 1);
            match->waveGraph = graphs[i];
            data->matches.push_back (std::move (match));
        }

        return data;
    }

    bool allGraphsDone (const QlsMatchData& data)
    {
        return std::all_of (data.matches.begin(), data.matches.end(), [] (const auto& m)
            { return m->graphState == 2; });
    }
}

//==============================================================================
TEST (WaveformGraph, DrawsOneColumnEveryElevenPixels)
{
    const auto image = MatchGraphGenerateJob::draw (std::vector<float> (560, 0.5f), juce::Colours::white);
    ASSERT_EQ (image.getWidth(), 560);
    ASSERT_EQ (image.getHeight(), 89);

    std::vector<int> columns; // first opaque pixel of each run along the centre line
    for (int x = 0; x < image.getWidth(); ++x)
        if (alphaAt (image, x, 44) == 255 && (x == 0 || alphaAt (image, x - 1, 44) < 255))
            columns.push_back (x);

    ASSERT_EQ (columns.size(), 51u);

    for (size_t k = 0; k < columns.size(); ++k)
    {
        // Each stroke is 5 wide around x = 11k: pixels 11k - 2 to 11k + 1 are covered entirely.
        EXPECT_EQ (columns[k], juce::jmax (0, (int) k * 11 - 2)) << k;
        EXPECT_EQ (alphaAt (image, (int) k * 11 + 5, 44), 0) << k;
    }
}

TEST (WaveformGraph, AColumnIsSolidAboveAndFaintBelowItsPeak)
{
    // Eleven values: one column at x = 0 showing the first value alone, one at x = 11 showing the
    // largest of values 1 to 11.
    std::vector<float> values (12, 0.0f);
    values[0] = 0.5f;
    values[7] = 0.5f;
    values[3] = -2.0f; // counts as 0

    const auto image = MatchGraphGenerateJob::draw (values, juce::Colours::white);

    for (const int x : { 0, 11 })
    {
        SCOPED_TRACE (x);
        EXPECT_EQ (alphaAt (image, x, 17), 0);   // above the cap
        EXPECT_EQ (alphaAt (image, x, 22), 255); // 44 - 44 × 0.5
        EXPECT_EQ (alphaAt (image, x, 44), 255);
        EXPECT_EQ (alphaAt (image, x, 61), 255);      // 44 + 36 × 0.5 = 62
        EXPECT_NEAR (alphaAt (image, x, 65), 102, 2); // faint: white at 40 %
        EXPECT_EQ (alphaAt (image, x, 71), 0);        // below the faint cap
    }
}

TEST (WaveformGraph, APeakOfZeroStillLeavesADot)
{
    const auto image = MatchGraphGenerateJob::draw ({ 0.0f }, juce::Colours::white);
    EXPECT_GT (alphaAt (image, 0, 44), 0);
    EXPECT_EQ (alphaAt (image, 0, 48), 0);
}

//==============================================================================
TEST (WaveformGraph, EachMatchGetsOneJobAndItsGraph)
{
    CapturingLogger log;
    QlsAsync pool;
    auto data = dataWith ({ std::vector<float> (560, 0.5f), {}, { 0.2f } });

    EXPECT_EQ (QlsGraphGenerator::generateMatchWaveforms (pool, data).size(), 3u);
    EXPECT_TRUE (QlsGraphGenerator::generateMatchWaveforms (pool, data).empty()) << "handed over twice: no second job";

    for (const auto& match : data->matches)
        EXPECT_EQ (match->graphState, 1);

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return allGraphsDone (*data); }));

    ASSERT_NE (data->matches[0]->graphImage, nullptr);
    EXPECT_EQ (data->matches[0]->graphImage->getBounds(), juce::Rectangle<int> (0, 0, 560, 89));
    EXPECT_EQ (data->matches[1]->graphImage, nullptr) << "no values: done without an image";
    ASSERT_NE (data->matches[2]->graphImage, nullptr);

    EXPECT_EQ (log.count ("Missing WaveGraphData for L2"), 1);
    EXPECT_EQ (log.count ("Completed Waveform Generation for L"), 3);
    EXPECT_TRUE (QlsGraphGenerator::generateMatchWaveforms (pool, data).empty());
    EXPECT_TRUE (QlsGraphGenerator::generateMatchWaveforms (pool, std::weak_ptr<QlsMatchData>()).empty());
}

TEST (WaveformGraph, JobsHoldTheDataOnlyWeaklyAndNeverTouchItOnceGone)
{
    QlsAsync pool;
    std::weak_ptr<QlsMatchData> watched;

    {
        auto data = dataWith ({ std::vector<float> (560, 0.5f), std::vector<float> (560, 0.1f) });
        watched = data;
        EXPECT_EQ (QlsGraphGenerator::generateMatchWaveforms (pool, data).size(), 2u);
    }

    EXPECT_TRUE (watched.expired()) << "the jobs must not keep the list alive";

    // The follow-ups find no match to write to (an address-sanitised build would catch a write).
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return pool.getNumJobs() == 0; }));
    drainMessageLoop();
}

TEST (WaveformGraph, AJobStoppedBeforeItRanIsFreedByThePool)
{
    // Five jobs that hold every pool thread, so the graph jobs wait in the queue.
    juce::WaitableEvent release { true };
    std::atomic<int> running { 0 };
    QlsAsync pool;

    for (int i = 0; i < QlsAsync::numThreads; ++i)
        pool.addJob ("hold", [&]
            {
                ++running;
                release.wait (10000); });

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return running == QlsAsync::numThreads; }));

    auto data = dataWith ({ { 0.5f }, { 0.5f } });
    const auto handles = QlsGraphGenerator::generateMatchWaveforms (pool, data);
    ASSERT_EQ (handles.size(), 2u);

    for (const auto& handle : handles)
    {
        EXPECT_TRUE (pool.holds (handle));
        EXPECT_TRUE (pool.cancelJob (handle));
        EXPECT_FALSE (pool.holds (handle));
    }

    release.signal();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return pool.getNumJobs() == 0; }));
    drainMessageLoop();

    // Never drawn, so the matches stay at 1 and never get a second job; the cancelled jobs were
    // deleted with the queue (a leak-checked build fails here otherwise).
    for (const auto& match : data->matches)
        EXPECT_EQ (match->graphState, 1);

    EXPECT_TRUE (QlsGraphGenerator::generateMatchWaveforms (pool, data).empty());
}
