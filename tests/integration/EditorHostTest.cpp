#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "WavFiles.h"

#include <gtest/gtest.h>

namespace
{
    struct HostRun
    {
        int exitCode = -1;
        juce::String output;
    };

    juce::File findOnPath (const juce::String& program)
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        {
            const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (program) : juce::File();

            if (candidate.existsAsFile())
                return candidate;
        }
        return {};
    }

    /** How to start the editor host on a display: the environment's own, or a virtual one of
        xvfb-run's; empty when there is neither. */
    juce::StringArray displayCommand()
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            return { QLS_EDITOR_HOST };

        const auto xvfbRun = findOnPath ("xvfb-run");

        if (xvfbRun == juce::File())
            return {};

        // Tall enough for the editor at its largest (828 x 1472) below the window's top edge.
        return { xvfbRun.getFullPathName(), "-a", "-s", "-screen 0 1280x1600x24", QLS_EDITOR_HOST };
    }

}

//==============================================================================
/** The editor host, a real process with the plug-in's editor in a real window (under Xvfb when
    the environment has no display), run from a steps file. */
class EditorHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        command = displayCommand();

        if (command.isEmpty())
        {
            // CI installs xvfb, so there a missing display is a fault of the set-up, not a skip.
            if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")
                FAIL() << "no DISPLAY and no xvfb-run to make one";
            else
                GTEST_SKIP() << "no DISPLAY and no xvfb-run (scripts/install-deps installs xvfb)";
        }
    }

    HostRun runSteps (const juce::String& steps, const juce::StringArray& extraArgs)
    {
        const auto stepsFile = home.folder().getChildFile ("steps.txt");
        stepsFile.replaceWithText (steps);

        auto args = command;
        args.addArray ({ "--steps", stepsFile.getFullPathName(), "--screens", screens().getFullPathName(), "--home",
            editorHome().getFullPathName(), "--timeout-seconds", "60" });
        args.addArray (extraArgs);

        juce::ChildProcess child;
        HostRun run;

        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        run.output = child.readAllProcessOutput();

        if (child.waitForProcessToFinish (120000))
            run.exitCode = (int) child.getExitCode();
        else
            child.kill();

        return run;
    }

    juce::File screens() const { return home.folder().getChildFile ("screens"); }
    juce::File editorHome() const { return home.folder().getChildFile ("editor-home"); }

    qls::test::TempHome home;
    juce::StringArray command;
};

TEST_F (EditorHost, OpensTheEditorInAWindowAndDrivesItWhileAudioPassesThrough)
{
    const auto input = home.folder().getChildFile ("in.wav");
    const auto output = home.folder().getChildFile ("out.wav");

    juce::Random random (7);
    juce::AudioBuffer<float> audio (2, 48000 * 2 + 77);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    ASSERT_TRUE (writeFloatWavFile (input, audio, 48000.0));

    // A fresh home opens on the login panel, which hides the user button.
    const auto run = runSteps ("# the login panel\n"
                               "wait Qls Main UI\n"
                               "wait-gone Qls User Button 2\n"
                               "wait-log UI Panel change\n"
                               "screenshot opened\n"
                               "resize 828 1472\n"
                               "screenshot large\n"
                               "click Qls Resizer\n"
                               "transport bpm=120 sig=4/4 playing=1\n"
                               "pause 1\n"
                               "transport playing=0\n",
        { "--input", input.getFullPathName(), "--output", output.getFullPathName() });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Every step passed.")) << run.output;

    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (screens().getChildFile ("opened.png")).isValid());
    const auto large = juce::ImageFileFormat::loadFrom (screens().getChildFile ("large.png"));
    EXPECT_EQ (large.getWidth(), 828);
    EXPECT_EQ (large.getHeight(), 1472);

    // The plug-in's files went to the home it was given.
    EXPECT_TRUE (editorHome().getChildFile (".config/QuilloraLoopScout/Quillora.log").existsAsFile());

    // Nothing previewed, so what came out is the looped input, sample for sample.
    const auto result = readWavFile (output);
    ASSERT_EQ (result.getNumChannels(), 2);
    ASSERT_GE (result.getNumSamples(), 48000) << run.output;

    for (int ch = 0; ch < 2; ++ch)
    {
        int differing = 0;
        for (int i = 0; i < result.getNumSamples(); ++i)
            differing += result.getSample (ch, i) != audio.getSample (ch, i % audio.getNumSamples()) ? 1 : 0;

        EXPECT_EQ (differing, 0) << "channel " << ch << " of " << result.getNumSamples() << " samples";
    }
}

TEST_F (EditorHost, StopsWithAFailureWhenAComponentNeverShows)
{
    const auto run = runSteps ("wait Qls Main UI\n"
                               "click No Such Component\n"
                               "say not reached\n",
        {});

    EXPECT_NE (run.exitCode, 0) << run.output;
    EXPECT_NE (run.exitCode, -1) << "the host did not finish";
    EXPECT_TRUE (run.output.contains ("click No Such Component: FAILED")) << run.output;
    EXPECT_FALSE (run.output.contains ("say not reached")) << run.output;
    EXPECT_TRUE (screens().getChildFile ("failure.png").existsAsFile());
}
