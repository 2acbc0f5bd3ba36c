// The built bundles inside a real DAW: Ardour 7's Lua session tool, headless on its dummy backend,
// with the VST3 bundle and with the LV2 bundle. A generator bus feeds a stereo track that monitors
// its input through the plug-in; the session rolls and then exports its output, which must equal
// the generator's signal sample for sample.

#include "integration/ArdourRig.h"

#include "WavFiles.h"

#include <iostream>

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

    /** The session sample whose signal the render's first sample holds, found from the render's
        sample `from` on, or -1. */
    juce::int64 findSignal (const juce::AudioBuffer<float>& render, juce::int64 around, int from)
    {
        for (juce::int64 start = juce::jmax<juce::int64> (0, around - sampleRate); start <= around + sampleRate; ++start)
        {
            bool matches = true;

            for (int i = from; i < from + 16 && matches; ++i)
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
    /** The shipped bundle of `format`; the LV2 bundle is missing from sanitizer builds. */
    const char* shippedBundle (Format format)
    {
        return format == Format::lv2 ? QLS_LV2_BUNDLE : QLS_VST3_BUNDLE;
    }

    void expectPassThrough (ArdourSession& test, const Session& session, Format format)
    {
        auto& home = test.home;
        test.installScripts();
        if (::testing::Test::HasFatalFailure())
            return;

        if (juce::String (shippedBundle (format)).isEmpty())
            GTEST_SKIP() << "this build makes no " << formatName (format) << " bundle";

        test.use (canonicalBundle (shippedBundle (format)), format);
        if (::testing::Test::HasFatalFailure())
            return;

        juce::File folder;
        ProcessRun run;
        std::map<juce::String, juce::String> values;
        juce::AudioBuffer<float> render;
        double renderRate = 0.0;
        bool renderRead = false;
        juce::int64 exportStart = 0, start = -1;
        int late = 0;
        run = test.runSession ([&] (const juce::File& attempt)
            { return juce::StringArray { script ("PassThroughSession.lua").getFullPathName(),
                  attempt.getChildFile ("session").getFullPathName(),
                  attempt.getChildFile ("export").getFullPathName(),
                  juce::String (session.bpm),
                  juce::String (session.beatsPerBar),
                  juce::String (session.noteValue),
                  juce::String (renderSeconds),
                  formatName (format) }; },
            {}, 60, folder);
        values = reports (run.output);
        renderRead = values["result"] == "ok" && readWavFile (folder.getChildFile ("export").getChildFile ("render.wav"), render, renderRate);

        if (renderRead && render.getNumChannels() == 2 && render.getNumSamples() == renderSeconds * sampleRate)
        {
            // Ardour may hand the track's audio on late (hostAudioDelay): the render then holds the
            // signal that much later, and its first samples come from elsewhere.
            exportStart = values["export_start"].getLargeIntValue();
            start = findSignal (render, exportStart, hostAudioDelay);
            late = (int) (exportStart - start);
        }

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

        // The plug-in's own log: one instance, made by the session through the format's wrapper.
        const auto log = home.logFile().loadFileAsString();
        EXPECT_EQ (qls::test::countOccurrences (log, "Host Info: "), 1) << log;
        EXPECT_EQ (qls::test::countOccurrences (log, juce::String ("Wrapper Type:") + formatName (format)), 1) << log;
        ::testing::Test::RecordProperty ("hostInfo", log.fromFirstOccurrenceOf ("Host Info: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim().toStdString());

        // A float export at the session's rate: any conversion would show as a difference below.
        ASSERT_TRUE (renderRead);
        EXPECT_EQ (renderRate, (double) sampleRate);
        ASSERT_EQ (render.getNumChannels(), 2);
        ASSERT_EQ (render.getNumSamples(), renderSeconds * sampleRate);

        // A latency the plug-in reported would make Ardour move the track's output earlier.
        EXPECT_EQ (values["plugin_latency"], "0") << run.output;
        EXPECT_EQ (values["track_latency"], "0") << run.output;
        EXPECT_EQ (values["worst_route_latency"], "0") << run.output;

        ASSERT_NE (start, -1) << "the render does not hold the generator's signal";
        EXPECT_TRUE (late == 0 || late == hostAudioDelay) << "the render is shifted against the timeline by " << -late << " samples";
        ::testing::Test::RecordProperty ("hostDelay", late);

        int differing = 0;
        for (int i = juce::jmax (0, late); i < render.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (render.getSample (ch, i) != testSignal (start + i, ch) && ++differing <= 5)
                    ADD_FAILURE() << "sample " << i << " channel " << ch << ": " << render.getSample (ch, i) << " instead of " << testSignal (start + i, ch);

        EXPECT_EQ (differing, 0);
    }
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn3_4)
{
    expectPassThrough (*this, { 96.0, 3, 4 }, Format::vst3);
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn4_4)
{
    expectPassThrough (*this, { 120.0, 4, 4 }, Format::vst3);
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn3_4AsLv2)
{
    expectPassThrough (*this, { 96.0, 3, 4 }, Format::lv2);
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn4_4AsLv2)
{
    expectPassThrough (*this, { 120.0, 4, 4 }, Format::lv2);
}
