// The built bundle inside a real DAW: Ardour 7's Lua session tool, headless on its dummy backend.
// A generator bus feeds a stereo track that monitors its input through the plug-in; the session
// rolls and then exports its output, which must equal the generator's signal sample for sample.

#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

using qls::test::TempHome;

namespace
{
    const juce::File ardourFolder { "/usr/lib/ardour7" };
    const juce::File luaSession = ardourFolder.getChildFile ("luasession");
    const juce::File vst3Scanner = ardourFolder.getChildFile ("ardour-vst3-scanner");
    const juce::File scripts { QLS_ARDOUR_SCRIPTS };

    constexpr int sampleRate = 48000;
    constexpr int renderSeconds = 4;
    constexpr int maxAttempts = 4;

    /** The bundle's real path: Ardour keys its plug-in index by the path it finds on VST3_PATH. */
    juce::File bundle()
    {
        return juce::File (std::filesystem::canonical (QLS_VST3_BUNDLE).string());
    }

    bool runningInCi()
    {
        const auto* ci = std::getenv ("CI");
        return ci != nullptr && juce::String (ci).isNotEmpty() && juce::String (ci) != "0" && juce::String (ci) != "false";
    }

    /** The environment Ardour's own launcher sets, plus a home of the test's own. */
    juce::StringArray ardourEnvironment (const TempHome& home)
    {
        const auto path = [&] (const char* sub)
        { return home.folder().getChildFile (sub).getFullPathName(); };

        return { "/usr/bin/env",
            "HOME=" + home.folder().getFullPathName(),
            "XDG_CONFIG_HOME=" + path (".config"),
            "XDG_CACHE_HOME=" + path (".cache"),
            "XDG_DATA_HOME=" + path (".local/share"),
            "VST3_PATH=" + bundle().getParentDirectory().getFullPathName(),
            "LD_LIBRARY_PATH=" + ardourFolder.getFullPathName(),
            "ARDOUR_DATA_PATH=/usr/share/ardour7",
            "ARDOUR_CONFIG_PATH=/etc/ardour7",
            "ARDOUR_DLL_PATH=" + ardourFolder.getFullPathName() };
    }

    struct ProcessRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** Runs an Ardour program under a time limit, so that a hung session fails the test. */
    ProcessRun runArdour (const TempHome& home, const juce::StringArray& command, int limitSeconds)
    {
        juce::StringArray args { "/usr/bin/timeout", "--kill-after=10", juce::String (limitSeconds) };
        args.addArray (ardourEnvironment (home));
        args.addArray (command);

        juce::ChildProcess child;
        ProcessRun run;

        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        run.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish ((limitSeconds + 20) * 1000))
            run.exitCode = (int) child.getExitCode();
        return run;
    }

    /** The "QLS-ARDOUR: key=value" lines the session script prints. */
    std::map<juce::String, juce::String> reports (const juce::String& output)
    {
        std::map<juce::String, juce::String> values;

        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("QLS-ARDOUR: "))
                values[line.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);

        return values;
    }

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

    struct ArdourSession : ::testing::Test
    {
        void SetUp() override
        {
            if (luaSession.existsAsFile() && vst3Scanner.existsAsFile())
                return;

            if (runningInCi())
                FAIL() << "Ardour 7 is missing (" << luaSession.getFullPathName() << "); scripts/install-deps installs it";

            GTEST_SKIP() << "Ardour 7 is not installed (" << luaSession.getFullPathName() << "); scripts/install-deps installs it";
        }

        void expectPassThrough (const Session& session);

        /** Puts the test signal script and the export preset where Ardour looks for the user's. */
        void installScripts()
        {
            const auto config = home.folder().getChildFile (".config/ardour7");
            ASSERT_TRUE (config.getChildFile ("scripts").createDirectory());
            ASSERT_TRUE (config.getChildFile ("export").createDirectory());
            ASSERT_TRUE (scripts.getChildFile ("QlsTestSignal.lua").copyFileTo (config.getChildFile ("scripts/QlsTestSignal.lua")));
            ASSERT_TRUE (scripts.getChildFile ("FloatWav.preset").copyFileTo (config.getChildFile ("export/QlsFloatWav.preset")));
        }

        TempHome home;
    };
}

void ArdourSession::expectPassThrough (const Session& session)
{
    installScripts();
    if (HasFatalFailure())
        return;

    // luasession does not scan for plug-ins: it only reads the index the scanner writes.
    const auto scan = runArdour (home, { vst3Scanner.getFullPathName(), "-q", "-f", bundle().getFullPathName() }, 60);
    ASSERT_EQ (scan.exitCode, 0) << scan.output;
    ASSERT_GT (home.folder().getChildFile (".cache/ardour7/vst").getNumberOfChildFiles (juce::File::findFiles, "*.v3i"), 0) << scan.output;

    // The scanner is an Ardour program JUCE recognises by its name; its instance's lines are
    // cleared so that every line left afterwards comes from the session.
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("Host Info: Ardour")) << home.logFile().loadFileAsString();
    ASSERT_TRUE (home.logFile().deleteFile());

    // Ardour 7.3's export corrupts its own heap now and then, in luasession with no plug-in at all
    // too (about one run in five on a busy machine), and the session then dies of it at or after
    // the export. Such a run proves nothing either way, so the session is built afresh, a few
    // times at most.
    juce::File exportFolder;
    ProcessRun run;

    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        const auto folder = home.folder().getChildFile ("attempt" + juce::String (attempt));
        exportFolder = folder.getChildFile ("export");
        home.logFile().deleteFile();

        run = runArdour (home,
            { luaSession.getFullPathName(),
                scripts.getChildFile ("PassThroughSession.lua").getFullPathName(),
                folder.getChildFile ("session").getFullPathName(),
                exportFolder.getFullPathName(),
                juce::String (session.bpm),
                juce::String (session.beatsPerBar),
                juce::String (session.noteValue),
                juce::String (renderSeconds) },
            60);

        // The script's last line is missing only when the session process died before its end
        // (JUCE reports no exit code for a process killed by a signal).
        if (reports (run.output).count ("result") > 0)
            break;

        std::cout << "Ardour died in attempt " << attempt << " of " << maxAttempts << "; its output:\n"
                  << run.output << std::endl;
    }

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
    RecordProperty ("hostInfo", log.fromFirstOccurrenceOf ("Host Info: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim().toStdString());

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

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn3_4)
{
    expectPassThrough ({ 96.0, 3, 4 });
}

TEST_F (ArdourSession, PassesTheTrackThroughUnchangedIn4_4)
{
    expectPassThrough ({ 120.0, 4, 4 });
}
