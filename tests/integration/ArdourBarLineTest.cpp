// Captures and previews on the host's bar lines, in a real DAW: Ardour 7's Lua session tool on its
// dummy backend runs the host tests' bundle (QlsHostTestProcessor), which arms a capture as it
// starts and previews a loop once the capture is written. A bus marks the first sample of every
// bar (QlsBarMarks.lua, right channel only) into the plug-in's track, whose output a second track
// records. The transport starts mid-bar.
//
// The capture must begin with a bar mark and hold exactly four bars. The loop is one click at its
// first frame and silence, exactly one or two bars at the host's tempo, so it plays unstretched:
// in the recording the left channel holds the clicks alone, and every click must fall on a bar
// mark of the right channel, one loop apart.

#include "integration/ArdourRig.h"

#include "WavFiles.h"

#include <vector>

using namespace qls::test::ardour;

namespace
{
    constexpr int capturedBars = 4;
    constexpr float clickLevel = 0.5f;

    /** QlsBarMarks.lua's mark for session bar `bar` (0, 1, 2, ...). */
    float barMark (juce::int64 bar) { return (float) (bar + 1) / 64.0f; }

    struct BarLineCase
    {
        double bpm;
        int beatsPerBar;
        int loopBars;

        juce::int64 samplesPerBar() const { return juce::roundToInt (sampleRate * 60.0 / bpm * beatsPerBar); }
    };

    /** The sample indices of `channel` whose value differs from zero by more than `threshold`. */
    std::vector<juce::int64> nonZero (const float* channel, int length, float threshold)
    {
        std::vector<juce::int64> found;

        for (int i = 0; i < length; ++i)
            if (std::abs (channel[i]) > threshold)
                found.push_back (i);

        return found;
    }

    /** The recorded take's channel file: Ardour records one mono file per channel, named "...%L.wav"
        and "...%R.wav". */
    juce::AudioBuffer<float> recordedChannel (const juce::File& sessionFolder, const char* suffix)
    {
        const auto files = sessionFolder.findChildFiles (juce::File::findFiles, true, juce::String ("*%") + suffix + ".wav");
        return files.size() == 1 ? readWavFile (files.getFirst()) : juce::AudioBuffer<float>();
    }

    /** The host tests' bundle of `format`, empty when the build has none. */
    juce::String hostTestBundle (Format format)
    {
        return format == Format::lv2 ? QLS_LV2_HOST_TEST_BUNDLE : QLS_VST3_HOST_TEST_BUNDLE;
    }

    void expectCaptureAndLoopsOnBarLines (ArdourSession& test, const BarLineCase& c, Format format)
    {
        test.installScripts();
        if (::testing::Test::HasFatalFailure())
            return;

        // The bundle with the test control exists only in a build configured for it.
        if (hostTestBundle (format).isEmpty())
        {
            if (runningInCi())
                FAIL() << "the host tests' " << formatName (format) << " bundle was not built: configure with -DQLS_HOST_TEST_CONTROL=ON";

            GTEST_SKIP() << "the host tests' " << formatName (format) << " bundle was not built: configure with -DQLS_HOST_TEST_CONTROL=ON";
        }

        test.use (canonicalBundle (hostTestBundle (format).toRawUTF8()), format);
        if (::testing::Test::HasFatalFailure())
            return;

        const auto perBar = c.samplesPerBar();
        // Two fifths into bar 1 and a little: the capture must wait for bar 2.
        const auto startSample = perBar + perBar * 2 / 5 + 123;
        const auto firstBar = startSample / perBar + 1;
        // The capture, then three loops of the preview after one more bar for it to be prepared.
        const auto endSample = (firstBar + capturedBars + 1 + 3 * c.loopBars) * perBar + perBar / 2;

        // The loop: a click at frame 0 and silence, exactly loopBars bars at the host's tempo.
        const auto loopFile = test.home.folder().getChildFile ("loop.wav");
        juce::AudioBuffer<float> loop (1, (int) (c.loopBars * perBar));
        loop.clear();
        loop.setSample (0, 0, clickLevel);
        ASSERT_TRUE (writeFloatWavFile (loopFile, loop, sampleRate));

        juce::File folder;
        const auto run = test.runSession ([&] (const juce::File& attempt)
            { return juce::StringArray { script ("BarLineSession.lua").getFullPathName(),
                  attempt.getChildFile ("session").getFullPathName(),
                  juce::String (c.bpm),
                  juce::String (c.beatsPerBar),
                  "4",
                  juce::String (startSample),
                  juce::String (endSample),
                  test.home.logFile().getFullPathName(),
                  formatName (format) }; },
            { "QLS_TEST_CAPTURE_WAV=" + test.home.folder().getChildFile ("capture.wav").getFullPathName(),
                "QLS_TEST_PREVIEW_LOOP=" + loopFile.getFullPathName(),
                "QLS_TEST_PREVIEW_BPM=" + juce::String (c.bpm) },
            120, folder);

        auto values = reports (run.output);
        const auto log = test.home.logFile().loadFileAsString();

        ASSERT_EQ (values["result"], "ok") << run.output;
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (values["tempo"].getDoubleValue(), c.bpm) << run.output;
        EXPECT_EQ (values["meter"], juce::String (c.beatsPerBar) + "/4");
        EXPECT_EQ (values["samples_per_bar"].getLargeIntValue(), perBar);
        EXPECT_EQ (values["plugin"], "QuilloraLoopScout");
        EXPECT_EQ (values["located"], "true") << run.output;
        EXPECT_EQ (values["armed_before_roll"], "true") << run.output;
        EXPECT_EQ (values["reached_end"], "true") << run.output;
        EXPECT_EQ (values["recorded_regions"], "1") << run.output;

        //==============================================================================
        // The recording of the plug-in's output, placed on the timeline by Ardour.
        const auto left = recordedChannel (folder, "L");
        const auto right = recordedChannel (folder, "R");
        ASSERT_GT (left.getNumSamples(), 0) << "the recording was not found";
        ASSERT_EQ (right.getNumSamples(), left.getNumSamples());
        const auto recordedAt = values["recorded_position"].getLargeIntValue();
        const auto length = left.getNumSamples();

        const auto marksOnly = [&]
        {
            std::vector<float> only ((size_t) length);
            for (int i = 0; i < length; ++i)
                only[(size_t) i] = right.getSample (0, i) - left.getSample (0, i);
            return only;
        }();
        const auto marks = nonZero (marksOnly.data(), length, 1.0e-4f);
        ASSERT_FALSE (marks.empty());
        const auto clicks = nonZero (left.getReadPointer (0), length, 0.01f);
        ASSERT_GE (clicks.size(), 2u) << "fewer than two loop restarts were recorded\n"
                                      << log;

        // How late Ardour handed the audio on in this session (hostAudioDelay): the
        // clicks come where the plug-in's position has its bar lines, so they show the delay on
        // the way out of the track to the recording, and the marks show both.
        const auto offTheBar = [&] (juce::int64 recorded)
        {
            const auto timeline = recordedAt + recorded;
            return (int) (timeline - juce::roundToInt ((double) timeline / (double) perBar) * perBar);
        };
        const auto outDelay = offTheBar (clicks.front());
        const auto inDelay = offTheBar (marks.front()) - outDelay;
        EXPECT_TRUE (inDelay == 0 || inDelay == hostAudioDelay) << "the audio reached the plug-in " << inDelay << " samples late";
        EXPECT_TRUE (outDelay == 0 || outDelay == hostAudioDelay) << "the plug-in's output reached the recording " << outDelay << " samples late";
        ::testing::Test::RecordProperty ("hostDelays", (juce::String (inDelay) + " " + juce::String (outDelay)).toStdString());

        //==============================================================================
        // The capture: from the first bar line after the start, four bars to the sample (from the
        // bar mark as it reached the plug-in).
        const auto capture = readWavFile (test.home.folder().getChildFile ("capture.wav"));
        ASSERT_EQ (capture.getNumChannels(), 2) << log;
        EXPECT_EQ (capture.getNumSamples(), capturedBars * perBar) << "the capture holds " << (double) capture.getNumSamples() / (double) perBar << " bars";

        const auto captureMarks = nonZero (capture.getReadPointer (1), capture.getNumSamples(), 0.0f);
        ASSERT_FALSE (captureMarks.empty()) << "the capture holds no bar mark";
        const auto captureOffBy = captureMarks.front() <= perBar / 2 ? -captureMarks.front() : perBar - captureMarks.front();
        EXPECT_EQ (captureOffBy, -inDelay) << "the capture starts " << captureOffBy << " samples off the bar line (negative: before it)";
        EXPECT_EQ (capture.getSample (1, inDelay), barMark (firstBar)) << "the capture does not start on the first bar line after the start";

        for (int bar = 0; bar < capturedBars && bar < (int) captureMarks.size(); ++bar)
        {
            EXPECT_EQ (captureMarks[(size_t) bar], bar * perBar + inDelay);
            EXPECT_EQ (capture.getSample (1, (int) captureMarks[(size_t) bar]), barMark (firstBar + bar));
        }

        EXPECT_EQ (captureMarks.size(), (size_t) capturedBars);
        EXPECT_TRUE (nonZero (capture.getReadPointer (0), capture.getNumSamples(), 0.0f).empty()) << "a preview played into the capture";

        // The bar marks passed through: each at its bar's sample on the timeline.
        for (const auto mark : marks)
        {
            const auto timeline = recordedAt + mark - inDelay - outDelay;
            EXPECT_EQ (timeline % perBar, 0) << "a bar mark at recorded sample " << mark;
            EXPECT_NEAR (marksOnly[(size_t) mark], barMark (timeline / perBar), 1.0e-6f);
        }

        // The preview's loop restarts: the clicks on the left channel, alone there.
        EXPECT_EQ (nonZero (left.getReadPointer (0), length, 0.0f).size(), clicks.size()) << "the preview is not a bare click: was it stretched?";

        const auto captureStartBar = firstBar;

        for (size_t i = 0; i < clicks.size(); ++i)
        {
            const auto timeline = recordedAt + clicks[i] - outDelay;
            const auto offBy = timeline - juce::roundToInt ((double) timeline / (double) perBar) * perBar;
            EXPECT_EQ (offBy, 0) << "loop restart " << i << " is " << offBy << " samples off the bar line";

            // The preview keeps to the bars on which the capture started.
            EXPECT_EQ ((timeline / perBar - captureStartBar) % c.loopBars, 0) << "loop restart " << i << " on bar " << timeline / perBar;

            if (i > 0)
            {
                EXPECT_EQ (clicks[i] - clicks[i - 1], c.loopBars * perBar) << "loop restarts " << i - 1 << " and " << i;
            }
        }

        EXPECT_TRUE (log.contains ("Host test: capture of " + juce::String (capturedBars * perBar) + " samples written")) << log;
        ::testing::Test::RecordProperty ("loopRestarts", (int) clicks.size());
    }
}

TEST_F (ArdourSession, CapturesAndLoopsStartOnBarLinesIn3_4)
{
    expectCaptureAndLoopsOnBarLines (*this, { 96.0, 3, 2 }, Format::vst3);
}

TEST_F (ArdourSession, CapturesAndLoopsStartOnBarLinesIn4_4)
{
    expectCaptureAndLoopsOnBarLines (*this, { 120.0, 4, 1 }, Format::vst3);
}

TEST_F (ArdourSession, CapturesAndLoopsStartOnBarLinesIn3_4AsLv2)
{
    expectCaptureAndLoopsOnBarLines (*this, { 96.0, 3, 2 }, Format::lv2);
}

TEST_F (ArdourSession, CapturesAndLoopsStartOnBarLinesIn4_4AsLv2)
{
    expectCaptureAndLoopsOnBarLines (*this, { 120.0, 4, 1 }, Format::lv2);
}
