// The built bundle inside a real DAW: Ardour 7's Lua session tool, headless on its dummy backend.
// A generator bus feeds a stereo track that monitors its input through the plug-in; the session
// rolls and then exports its output, which must equal the generator's signal sample for sample.

#include "integration/ArdourRig.h"

#include "WavFiles.h"

using namespace qls::test::ardour;

namespace
{
    constexpr int renderSeconds = 4;

    /** QlsTestSignal.lua's signal: channel c at session sample n. */
    float testSignal (juce::int64 n, int c)
    {
        const auto h = ((juce::uint64) (n * 2 + c) * 2654435761ull) % 4294967296ull;
        return (float) ((double) ((juce::int64) (h >> 16) - 32768) / 65536.0);
    }

    /** The session sample at which the render's first sample matches the signal, or -1. */
    juce::int64 findSignal (const juce::AudioBuffer<float>& render, juce::int64 around)
    {
        for (juce::int64 start = juce::jmax<juce::int64> (0, around - sampleRate); start <= around + sampleRate; ++start)
        {
            bool matches = true;

            for (int i = 0; i < 16 && matches; ++i)
                matches = render.getSample (0, i) == testSignal (start + i, 0) && render.getSample (1, i) == testSignal (start + i, 1);

            if (matches)
                return start;
        }

        return -1;
    }

    struct Session
    {
        double bpm;
        int beatsPerBar;
        int noteValue;
    };
}

namespace
{
    void expectPassThrough (ArdourSession& test, const Session& session)
    {
        auto& home = test.home;
        test.installScripts();
        if (::testing::Test::HasFatalFailure())
            return;

        test.scan (canonicalBundle (QLS_VST3_BUNDLE));
        if (::testing::Test::HasFatalFailure())
            return;

        juce::File folder;
        const auto run = test.runSession ([&] (const juce::File& attempt)
            { return juce::StringArray { script ("PassThroughSession.lua").getFullPathName(),
                  attempt.getChildFile ("session").getFullPathName(),
                  attempt.getChildFile ("export").getFullPathName(),
                  juce::String (session.bpm),
                  juce::String (session.beatsPerBar),
                  juce::String (session.noteValue),
                  juce::String (renderSeconds) }; },
            {}, 60, folder);
        const auto exportFolder = folder.getChildFile ("export");

        auto values = reports (run.output);

        ASSERT_EQ (values["result"], "ok") << run.output;
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (values["rate"], juce::String (sampleRate));
        EXPECT_EQ (values["tempo"].getDoubleValue(), session.bpm * 4.0 / session.noteValue) << run.output;
        EXPECT_EQ (values["meter"], juce::String (session.beatsPerBar) + "/" + juce::String (session.noteValue));
        EXPECT_EQ (values["plugin"], "QuilloraLoopScout");
        EXPECT_EQ (values["active"], "true");
        EXPECT_EQ (values["rolling"], "true") << run.output;
        EXPECT_GT (values["rolled_samples"].getLargeIntValue(), sampleRate / 2) << run.output;
        EXPECT_EQ (values["processed_while_rolling"], "true") << run.output;
        EXPECT_EQ (values["exported"], "true") << run.output;
        EXPECT_EQ (values["active_after_export"], "true");

        // The plug-in's own log: one instance, made by the session through the VST3 wrapper.
        const auto log = home.logFile().loadFileAsString();
        EXPECT_EQ (qls::test::countOccurrences (log, "Host Info: "), 1) << log;
        EXPECT_EQ (qls::test::countOccurrences (log, "Wrapper Type:VST3"), 1) << log;
        ::testing::Test::RecordProperty ("hostInfo", log.fromFirstOccurrenceOf ("Host Info: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim().toStdString());

        // A float export at the session's rate: any conversion would show as a difference below.
        juce::AudioBuffer<float> render;
        double renderRate = 0.0;
        ASSERT_TRUE (readWavFile (exportFolder.getChildFile ("render.wav"), render, renderRate));
        EXPECT_EQ (renderRate, (double) sampleRate);
        ASSERT_EQ (render.getNumChannels(), 2);
        ASSERT_EQ (render.getNumSamples(), renderSeconds * sampleRate);

        const auto exportStart = values["export_start"].getLargeIntValue();
        const auto start = findSignal (render, exportStart);
        ASSERT_NE (start, -1) << "the render does not start with the generator's signal";
        EXPECT_EQ (start, exportStart) << "the render is shifted against the timeline";

        int differing = 0;
        for (int i = 0; i < render.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (render.getSample (ch, i) != testSignal (start + i, ch) && ++differing <= 5)
                    ADD_FAILURE() << "sample " << i << " channel " << ch << ": " << render.getSample (ch, i) << " instead of " << testSignal (start + i, ch);

        EXPECT_EQ (differing, 0);
    }
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn3_4)
{
    expectPassThrough (*this, { 96.0, 3, 4 });
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn4_4)
{
    expectPassThrough (*this, { 120.0, 4, 4 });
}
