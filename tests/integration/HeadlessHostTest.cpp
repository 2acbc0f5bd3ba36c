/*
 * Runs the headless host as a child process and judges the plug-in by what comes back: exit code,
 * printed text, output WAV and log file. A shared helper starts the host and collects its output,
 * and each test first sets up a temporary home for the files of its run. Two tests load the built
 * bundle; the last offers one that cannot load.
 */
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "WavFiles.h"

#include <gtest/gtest.h>

using qls::test::TempHome;

namespace
{
    const juce::File hostBinary { QLS_HEADLESS_HOST };
    const juce::File bundle { QLS_VST3_BUNDLE };

    struct HostRun
    {
        // Stays -1 when the host cannot be started or is killed after the time limit, so a check
        // for 0 fails then too.
        int exitCode = -1;
        juce::String output;
    };

    HostRun runHost (juce::StringArray args)
    {
        args.insert (0, hostBinary.getFullPathName());
        juce::ChildProcess child;
        HostRun run;

        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        // Reads until the host closes its output, and so must come before the wait: a host that
        // filled the pipe with nobody reading would block and not end.
        run.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish (60000))
            run.exitCode = (int) child.getExitCode();
        else
            child.kill();
        return run;
    }

}

TEST (HeadlessHost, PassesAudioThroughTheBuiltBundleBitExact)
{
    TempHome home;
    const auto input = home.folder().getChildFile ("in.wav");
    const auto output = home.folder().getChildFile ("out.wav");

    juce::Random random (42);
    juce::AudioBuffer<float> audio (2, 48000 * 3 + 123); // a partial last block
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    ASSERT_TRUE (writeFloatWavFile (input, audio, 48000.0));

    // At 480 samples a block, the 144123 samples make 300 full blocks and a last one of 123.
    const auto run = runHost ({ "--plugin", bundle.getFullPathName(), "--input", input.getFullPathName(), "--output", output.getFullPathName(),
        "--block", "480", "--bpm", "120", "--sig", "4/4", "--log", home.logFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Plug-in: QuilloraLoopScout")) << run.output;
    EXPECT_TRUE (run.output.contains ("\"Input\" Stereo")) << run.output;
    EXPECT_TRUE (run.output.contains ("Wrapper Type:VST3")) << run.output;

    const auto result = readWavFile (output);
    ASSERT_EQ (result.getNumChannels(), 2);
    ASSERT_EQ (result.getNumSamples(), audio.getNumSamples());
    // Bytes are compared, so even a rounding difference in one sample fails. The length checks
    // above keep memcmp inside both buffers.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (result.getReadPointer (ch), audio.getReadPointer (ch), sizeof (float) * (size_t) audio.getNumSamples())) << ch;
}

TEST (HeadlessHost, TwoInstancesInOneProcessWriteOneLogHeader)
{
    TempHome home;
    const auto run = runHost ({ "--plugin", bundle.getFullPathName(), "--instances", "2", "--seconds", "1", "--log", home.logFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The host's scan of the bundle makes and drops one instance of its own first; the two
    // instances that then live side by side share the header that follows it.
    const auto log = home.logFile().loadFileAsString();
    const auto lastSession = log.fromLastOccurrenceOf ("Quillora log file start", false, false);
    EXPECT_EQ (qls::test::countOccurrences (log, "Quillora log file start"), 2) << log;
    EXPECT_EQ (qls::test::countOccurrences (lastSession, "Wrapper Type:VST3"), 2) << log;
    EXPECT_EQ (qls::test::countOccurrences (lastSession, "initial 6 characters"), 1) << log;
}

TEST (HeadlessHost, ReportsAPlugInThatFailsToLoad)
{
    TempHome home;
    const auto fake = home.folder().getChildFile ("Broken.vst3");
    fake.getChildFile ("Contents/x86_64-linux").createDirectory();
    fake.getChildFile ("Contents/x86_64-linux/Broken.so").replaceWithText ("not a shared object");

    const auto run = runHost ({ "--plugin", fake.getFullPathName(), "--seconds", "1" });
    EXPECT_NE (run.exitCode, 0);
    // The check above would also pass on the -1 of a host that did not start; the host's own
    // prefix in the output shows that it ran and reported the failure.
    EXPECT_TRUE (run.output.contains ("qls-headless-host:")) << run.output;
}
