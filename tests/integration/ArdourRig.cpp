/*
 * Runs Ardour's command-line programs for the integration tests and turns what they print into
 * values to check. A test calls installScripts, then use, then runSession. The bundle and format
 * that use stores decide the plug-in search path of the session, so use must come first; for VST3
 * it also runs the scanner. Scan and session both go through runArdour, which starts them in the
 * test's temporary home under a time limit.
 */
#include "integration/ArdourRig.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace qls::test::ardour
{
    namespace
    {
        // These constants are initialised in the order they are written, so the folder must stay
        // above the two paths built from it.
        const juce::File ardourFolder { "/usr/lib/ardour7" };
        const juce::File luaSession = ardourFolder.getChildFile ("luasession");
        const juce::File vst3Scanner = ardourFolder.getChildFile ("ardour-vst3-scanner");
        const juce::File scripts { QLS_ARDOUR_SCRIPTS };

        constexpr int maxAttempts = 4;

        /** The environment Ardour's own launcher sets, plus a home of the test's own. The bundle's
            folder is the one folder of its format that Ardour searches. */
        juce::StringArray ardourEnvironment (const TempHome& home, const juce::File& bundle, Format format)
        {
            const auto path = [&] (const char* sub)
            { return home.folder().getChildFile (sub).getFullPathName(); };

            // env takes the leading NAME=value arguments as variables for the child and the first
            // other argument as the command to run.
            return { "/usr/bin/env",
                "HOME=" + home.folder().getFullPathName(),
                "XDG_CONFIG_HOME=" + path (".config"),
                "XDG_CACHE_HOME=" + path (".cache"),
                "XDG_DATA_HOME=" + path (".local/share"),
                juce::String (format == Format::lv2 ? "LV2_PATH=" : "VST3_PATH=") + bundle.getParentDirectory().getFullPathName(),
                "LD_LIBRARY_PATH=" + ardourFolder.getFullPathName(),
                "ARDOUR_DATA_PATH=/usr/share/ardour7",
                "ARDOUR_CONFIG_PATH=/etc/ardour7",
                "ARDOUR_DLL_PATH=" + ardourFolder.getFullPathName() };
        }

        /** Runs an Ardour program under a time limit, so that a hung session fails the test. */
        ProcessRun runArdour (const TempHome& home, const juce::File& bundle, Format format, const juce::StringArray& environment, const juce::StringArray& command, int limitSeconds)
        {
            // timeout runs env, which runs the command. The caller's variables therefore go after
            // Ardour's own, where a repeated name wins, and before the command.
            juce::StringArray args { "/usr/bin/timeout", "--kill-after=10", juce::String (limitSeconds) };
            args.addArray (ardourEnvironment (home, bundle, format));
            args.addArray (environment);
            args.addArray (command);

            juce::ChildProcess child;
            ProcessRun run;

            if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return run;

            // Blocks until the child's output closes. Waiting for the exit first could hang, with
            // the child stuck on a full pipe.
            run.output = child.readAllProcessOutput();
            // Longer than timeout's limit plus its ten seconds before the kill: with a limit of
            // 120 seconds the kill comes at 130, and this wait allows 140. If it still fails, the
            // exit code stays -1.
            if (child.waitForProcessToFinish ((limitSeconds + 20) * 1000))
                run.exitCode = (int) child.getExitCode();
            return run;
        }
    }

    const char* formatName (Format format)
    {
        return format == Format::lv2 ? "LV2" : "VST3";
    }

    bool runningInCi()
    {
        const auto* ci = std::getenv ("CI");
        return ci != nullptr && juce::String (ci).isNotEmpty() && juce::String (ci) != "0" && juce::String (ci) != "false";
    }

    juce::File script (const char* name)
    {
        return scripts.getChildFile (name);
    }

    juce::File canonicalBundle (const char* path)
    {
        // Throws when the path does not exist, so callers rule out an empty bundle path first.
        return juce::File (std::filesystem::canonical (path).string());
    }

    std::map<juce::String, juce::String> reports (const juce::String& output)
    {
        std::map<juce::String, juce::String> values;

        // "QLS-ARDOUR: meter=3/4" gives the key "meter" and the value "3/4". Other lines are
        // skipped, and a repeated key keeps its last value.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("QLS-ARDOUR: "))
                values[line.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);

        return values;
    }
}

using namespace qls::test::ardour;

//==============================================================================
void ArdourSession::SetUp()
{
    if (luaSession.existsAsFile() && vst3Scanner.existsAsFile())
        return;

    if (runningInCi())
        FAIL() << "Ardour 7 is missing (" << luaSession.getFullPathName() << "); scripts/install-deps installs it";

    GTEST_SKIP() << "Ardour 7 is not installed (" << luaSession.getFullPathName() << "); scripts/install-deps installs it";
}

void ArdourSession::installScripts()
{
    const auto config = home.folder().getChildFile (".config/ardour7");
    // A failed assertion returns from this function alone; callers must check HasFatalFailure
    // before they go on.
    ASSERT_TRUE (config.getChildFile ("scripts").createDirectory());
    ASSERT_TRUE (config.getChildFile ("export").createDirectory());

    for (const auto* dsp : { "QlsTestSignal.lua", "QlsBarMarks.lua" })
        ASSERT_TRUE (scripts.getChildFile (dsp).copyFileTo (config.getChildFile ("scripts").getChildFile (dsp)));

    ASSERT_TRUE (scripts.getChildFile ("FloatWav.preset").copyFileTo (config.getChildFile ("export/QlsFloatWav.preset")));
}

void ArdourSession::use (const juce::File& bundleToLoad, Format formatToLoad)
{
    // scan stores the bundle and format itself, since its own run needs both.
    if (formatToLoad == Format::vst3)
        return scan (bundleToLoad);

    bundle = bundleToLoad;
    format = formatToLoad;
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile()) << bundle.getFullPathName() << " is not an LV2 bundle";
}

void ArdourSession::scan (const juce::File& bundleToScan)
{
    bundle = bundleToScan;
    format = Format::vst3;

    // Ardour trusts a scan only while it is newer than the plug-in's files to the second: a scan
    // in the second the bundle was linked (a test run straight after a build) is thrown away,
    // and the session then does not know the plug-in.
    auto newest = bundle.getLastModificationTime();
    for (const auto& entry : juce::RangedDirectoryIterator (bundle, true, "*", juce::File::findFilesAndDirectories))
        newest = juce::jmax (newest, entry.getModificationTime());

    // Compares whole seconds: with the newest file at 10.9 s, the loop ends once the clock reaches
    // 11.0.
    while (juce::Time::getCurrentTime().toMilliseconds() / 1000 <= newest.toMilliseconds() / 1000)
        juce::Thread::sleep (50);

    const auto run = runArdour (home, bundle, format, {}, { vst3Scanner.getFullPathName(), "-q", "-f", bundle.getFullPathName() }, 60);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Exit code 0 is not enough: the scan must also have left an index file in the temporary home.
    ASSERT_GT (home.folder().getChildFile (".cache/ardour7/vst").getNumberOfChildFiles (juce::File::findFiles, "*.v3i"), 0) << run.output;

    // The scanner is an Ardour program JUCE recognises by its name.
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("Host Info: Ardour")) << home.logFile().loadFileAsString();
    ASSERT_TRUE (home.logFile().deleteFile());
}

ProcessRun ArdourSession::runSession (const std::function<juce::StringArray (const juce::File&)>& arguments,
    const juce::StringArray& environment,
    int limitSeconds,
    juce::File& attemptFolder)
{
    ProcessRun run;

    // Any "result" line ends the loop, even one that reports a failure. A session stopped by the
    // time limit before printing one is tried again, so a hang can cost the limit four times over.
    // If every attempt dies, the last run is returned and the caller's check of "result" fails.
    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        attemptFolder = home.folder().getChildFile ("attempt" + juce::String (attempt));
        // Leaves the log to this attempt alone, as the pass-through test expects exactly one "Host
        // Info: " in it.
        home.logFile().deleteFile();

        juce::StringArray command { luaSession.getFullPathName() };
        command.addArray (arguments (attemptFolder));
        run = runArdour (home, bundle, format, environment, command, limitSeconds);

        // The script's last line is missing only when the session process died before its end
        // (JUCE reports no exit code for a process killed by a signal).
        if (reports (run.output).count ("result") > 0)
            break;

        std::cout << "Ardour died in attempt " << attempt << " of " << maxAttempts << "; its output:\n"
                  << run.output << std::endl;
    }

    return run;
}
