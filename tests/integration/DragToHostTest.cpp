// The drag-out in a real X11 session: a virtual display of the test's own, a drop target that is
// another program (QlsDropTarget, plain Xlib), and the system pointer moved through XTest. The
// test binary has its own main because JUCE reads DISPLAY once, when it first connects, and the
// display must exist by then.

#include "matching/QlsDragOutFile.h"
#include "service/QlsMatch.h"
#include "support/TestEnvironment.h"
#include "support/XTestPointer.h"
#include "ui/EditorRig.h"
#include "ui/results/ResultRowComponent.h"

#include "X11Errors.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace qls::test;

namespace
{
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

    /** A program this test starts and ends itself, its output going to files. posix_spawn rather
        than fork: the test process runs JUCE's threads, and a fork beside them copies their locks
        in whatever state they are. */
    class Program
    {
    public:
        ~Program() { stop(); }

        /** Starts args[0] (a full path) with stdout and stderr written to the given files (none:
            inherited). Open descriptors without close-on-exec are inherited too. */
        bool start (const juce::StringArray& args, const juce::File& out = {}, const juce::File& err = {})
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);

            if (out != juce::File())
                posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err != juce::File())
                posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            std::vector<std::string> strings;
            for (const auto& a : args)
                strings.push_back (a.toStdString());
            std::vector<char*> argv;
            for (auto& s : strings)
                argv.push_back (s.data());
            argv.push_back (nullptr);

            const auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy (&actions);

            if (result != 0)
                pid = -1;

            return pid > 0;
        }

        /** True once the program has ended (and been reaped); its exit code then, -1 when a
            signal ended it. */
        bool hasEnded()
        {
            if (pid <= 0)
                return true;

            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                pid = -1;
                return true;
            }

            return false;
        }

        int getExitCode() const noexcept { return exitCode; }

        /** Asks the program to end, and ends it when it has not within five seconds; always
            waits for it, so that nothing outlives the test. */
        void stop()
        {
            if (pid <= 0)
                return;

            kill (pid, SIGTERM);

            for (int i = 0; i < 500 && ! hasEnded(); ++i)
                usleep (10000);

            if (pid > 0)
            {
                kill (pid, SIGKILL);
                int status = 0;
                waitpid (pid, &status, 0);
                pid = -1;
            }
        }

        pid_t pid = -1;

    private:
        int exitCode = -1;
    };

    /** An Xvfb of this test process alone, started before JUCE connects and ended after. */
    class VirtualDisplay
    {
    public:
        ~VirtualDisplay() { stop(); }

        /** Empty when the display is up and DISPLAY names it; otherwise why not. */
        juce::String start()
        {
            const auto xvfb = findOnPath ("Xvfb");

            if (xvfb == juce::File())
                return "no Xvfb on the PATH (scripts/install-deps installs xvfb)";

            // A display number well above :0: a test process without DISPLAY falls back to :0
            // (JUCE does), so a server there is found by tests running beside this one, which
            // then die with it when it ends. Xvfb refuses a number another server holds (its lock
            // file), and the next one is tried; it writes the number to the pipe once it accepts
            // connections.
            juce::String number;
            bool started = false;

            for (int candidate = 60 + (int) (getpid() % 40); candidate < 200 && number.isEmpty(); ++candidate)
            {
                if (juce::File ("/tmp/.X" + juce::String (candidate) + "-lock").exists())
                    continue;

                int fds[2];
                if (pipe (fds) != 0)
                    return "no pipe";

                fcntl (fds[0], F_SETFD, FD_CLOEXEC);

                // Tall enough for the editor at its largest, with room for the drop target beside it.
                started = server.start ({ xvfb.getFullPathName(), ":" + juce::String (candidate), "-displayfd", juce::String (fds[1]), "-screen", "0",
                    "1600x1600x24", "-nolisten", "tcp", "-noreset" });
                close (fds[1]);

                if (started)
                {
                    pollfd fd { fds[0], POLLIN, 0 };
                    char buffer[32] = {};

                    while (! number.endsWithChar ('\n') && poll (&fd, 1, 10000) > 0)
                    {
                        const auto got = read (fds[0], buffer, sizeof (buffer) - 1);
                        if (got <= 0)
                            break;
                        number += juce::String (buffer, (size_t) got);
                    }
                }

                close (fds[0]);
                number = number.trim();

                if (number.isEmpty())
                    server.stop();
            }

            if (! started || number.isEmpty() || ! number.containsOnly ("0123456789"))
            {
                server.stop();
                return "Xvfb did not start";
            }

            // The number is written when the server listens; its socket is the one clients use.
            const juce::File socket ("/tmp/.X11-unix/X" + number);

            for (int i = 0; i < 500 && ! socket.exists(); ++i)
                usleep (10000);

            if (! socket.exists())
            {
                server.stop();
                return "Xvfb's socket " + socket.getFullPathName() + " did not appear";
            }

            name = ":" + number;
            setenv ("DISPLAY", name.toRawUTF8(), 1);
            return {};
        }

        void stop() { server.stop(); }

        juce::String name;

    private:
        Program server;
    };

    /** Why there is no display for the tests, empty when there is one. */
    juce::String displayProblem = "not started";

    /** What the drop target printed and how it ended. */
    struct DropTarget
    {
        explicit DropTarget (const juce::File& folder)
            : out (folder.getChildFile ("drop-target.out")),
              err (folder.getChildFile ("drop-target.err"))
        {
        }

        /** Starts the target over `area` of the screen and waits (running the message loop)
            until it says its window is up. */
        bool start (juce::Rectangle<int> area, int timeoutSeconds = 30)
        {
            bounds = area;

            return program.start ({ QLS_DROP_TARGET, "--x", juce::String (area.getX()), "--y", juce::String (area.getY()), "--width",
                                      juce::String (area.getWidth()), "--height", juce::String (area.getHeight()), "--timeout-seconds",
                                      juce::String (timeoutSeconds) },
                       out, err)
                && runMessageLoopUntil ([this]
                    { return errors().contains ("ready") || program.hasEnded(); },
                    10000)
                && errors().contains ("ready");
        }

        /** Runs the message loop (the drag source answers the target from there) until the
            target has ended; true when it did. */
        bool waitForEnd (int timeoutMs = 15000)
        {
            return runMessageLoopUntil ([this]
                { return program.hasEnded(); },
                timeoutMs);
        }

        juce::StringArray lines() const
        {
            juce::StringArray result;
            result.addLines (out.loadFileAsString());
            result.removeEmptyStrings();
            return result;
        }

        juce::String errors() const { return err.loadFileAsString(); }
        juce::String report() const { return "target stdout:\n" + out.loadFileAsString() + "\ntarget stderr:\n" + errors(); }

        juce::Point<int> centre() const { return bounds.getCentre(); }

        juce::File out, err;
        juce::Rectangle<int> bounds;
        Program program;
    };

    /** Runs the message loop for a while: the pause between two pointer steps, in which the
        drag source reads the motion and the target's replies. */
    void pumpFor (int ms)
    {
        runMessageLoopUntil ([]
            { return false; },
            ms);
    }

    /** The file a URI of the file scheme names ("file:///a%20b" and "file:///a b" alike). */
    juce::File fileFromUri (const juce::String& uri)
    {
        if (! uri.startsWith ("file://"))
            return {};

        // Percent escapes only; a '+' in a path is a '+'.
        return juce::File (juce::URL::removeEscapeChars (uri.substring (7).replace ("+", "%2B")));
    }

    //==============================================================================
    /** A plain JUCE window that starts an external drag when the mouse is dragged in it, as a
        component of the plug-in does. */
    struct SourceWindow : public juce::Component
    {
        explicit SourceWindow (juce::Rectangle<int> area)
        {
            setOpaque (true);
            setBounds (area);
            addToDesktop (0);
            setVisible (true);
        }

        ~SourceWindow() override { removeFromDesktop(); }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }

        void mouseDrag (const juce::MouseEvent&) override
        {
            if (started)
                return;

            started = true;
            const auto onEnd = [this]
            { ++ended; };
            accepted = files.isEmpty() ? juce::DragAndDropContainer::performExternalDragDropOfText (text, this, onEnd)
                                       : juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, this, onEnd);
        }

        juce::StringArray files;
        juce::String text;
        bool started = false, accepted = false;
        int ended = 0;
    };

    //==============================================================================
    constexpr double loopRate = 44100.0;
    constexpr double loopBpm = 90.0;
    constexpr double hostRate = 48000.0;
    constexpr double hostBpm = 120.0;
    constexpr const char* audioPath = "/audio/L2.wav";

    /** One bar of a sine at 90 bpm as the bytes of a 16-bit WAV file: the loop's audio as the
        service serves it. */
    std::string loopWavBytes()
    {
        const auto length = (int) (loopRate * 60.0 / loopBpm * 4.0);
        juce::AudioBuffer<float> audio (2, length);

        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < 2; ++channel)
                audio.setSample (channel, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / loopRate));

        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), loopRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, length);
        }
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    /** Two matches: L1 not owned, L2 ("Dusk Bass", 90 bpm, left in its key) owned. */
    std::string matchesReply (const juce::String& base)
    {
        const auto audio = (base + juce::String (audioPath).substring (1)).toStdString();
        return R"({"matchHistoryId":"MH-1","Loop":{"Key":"D","Tuned":true},"Matches":[)"
               R"({"LoopId":"L1","TrackTitle":"Velvet Keys.wav","Key":"C","BeatsPerMinute":120,"Tuned":true,"Shift":2,"Points":3,"AudioUrl":")"
            + audio + R"(","WaveGraphData":[0.5,0.25,0.75]},)"
            + R"({"LoopId":"L2","TrackTitle":"Dusk Bass","Key":"Am","BeatsPerMinute":90,"Tuned":true,"Shift":0,"Points":2,"Owned":true,"AudioUrl":")"
            + audio + R"(","WaveGraphData":[0.5,0.25,0.75]}]})";
    }

    /** A logged-in instance, prepared by a host at 48 kHz and 120 bpm, with match results and its
        editor in a window of its own on the matches panel. The loop's audio comes after
        `audioDelayMs`. */
    struct RowOnScreen
    {
        explicit RowOnScreen (int audioDelayMs = 0)
        {
            rig.logIn();
            rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json (matchesReply (rig.server.baseUrl())));
            ScriptedReply audio;
            audio.body = loopWavBytes();
            audio.contentType = "audio/wav";
            audio.delayMs = audioDelayMs;
            rig.server.on ("GET", audioPath, audio);

            auto& processor = *rig.plugin.processor;
            processor.setRateAndBufferSizeDetails (hostRate, 512); // as the host does before preparing
            processor.prepareToPlay (hostRate, 512);
            rig.context().playback().setHostBpm (hostBpm);

            rig.plugin.startMatch();
            matched = rig.plugin.waitForMatch() && rig.context().matcher().getState() == MatchState::resultsReady;

            auto& editor = rig.openEditor();
            editor.setTopLeftPosition (40, 40);
            editor.addToDesktop (0);
            editor.setVisible (true);
            shown = runMessageLoopUntil ([this]
                { return rig.ui().getPanelMode() == qls::PanelMode::matches && handle() != nullptr && handle()->isShowing(); },
                10000);
            pumpFor (300); // mapped and painted before the pointer arrives
        }

        /** The row that shows the owned loop, found as a user finds it: on the screen. */
        ResultRowComponent* row() { return rig.editor != nullptr ? showingRowOf (*rig.editor, "L2") : nullptr; }

        static ResultRowComponent* showingRowOf (juce::Component& root, const juce::String& loopId)
        {
            if (auto* r = dynamic_cast<ResultRowComponent*> (&root))
                if (r->isShowing() && r->getMatch() != nullptr && r->getMatch()->loopId == loopId)
                    return r;

            for (auto* child : root.getChildren())
                if (auto* found = showingRowOf (*child, loopId))
                    return found;

            return nullptr;
        }

        juce::Component* handle()
        {
            auto* r = row();
            return r != nullptr ? findByName (*r, "drag-out") : nullptr;
        }

        /** The instance's log, for a failure's message. */
        juce::String log() const { return "instance log:\n" + rig.home->logFile().loadFileAsString(); }

        juce::File draggedFiles() const { return rig.home->documents().getChildFile ("Quillora/draggedFiles"); }

        juce::Array<juce::File> filesMade() const { return draggedFiles().findChildFiles (juce::File::findFiles, true, "*"); }

        /** Where the drop target goes: beside the editor's window. */
        juce::Rectangle<int> besideTheEditor() const { return { rig.editor->getScreenBounds().getRight() + 100, 200, 400, 300 }; }

        EditorRig rig;
        bool matched = false, shown = false;
    };

    struct WavInfo
    {
        bool readable = false;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        double acidTempo = 0.0;
        float peak = 0.0f;
    };

    WavInfo readWav (const juce::File& file)
    {
        WavInfo info;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return info;

        info.readable = true;
        info.sampleRate = reader->sampleRate;
        info.length = reader->lengthInSamples;
        info.acidTempo = reader->metadataValues.getValue ("acid tempo", "0").getDoubleValue();
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        info.peak = audio.getMagnitude (0, audio.getNumSamples());
        return info;
    }
}

//==============================================================================
class DragToHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (displayProblem.isNotEmpty())
        {
            // CI installs xvfb, so there a missing display is a fault of the set-up, not a skip.
            if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")
                FAIL() << displayProblem;
            else
                GTEST_SKIP() << displayProblem;
        }

        ASSERT_TRUE (pointer.isReady()) << pointer.getProblem();
    }

    /** Drags from `from` to the target's centre: press, a few steps inside the source so that it
        sees a drag, then the way across in small steps with the message loop running between
        them, a pause over the target for its status to arrive, release. */
    void dragOnto (juce::Point<int> from, DropTarget& target)
    {
        const auto step = []
        { pumpFor (25); };

        ASSERT_TRUE (pointer.moveTo (from.x, from.y));
        pumpFor (100);
        ASSERT_TRUE (pointer.press());
        pumpFor (100);
        ASSERT_TRUE (pointer.moveInSteps (from.x + 8, from.y + 4, 4, step));
        const auto to = target.centre();
        ASSERT_TRUE (pointer.moveInSteps (to.x, to.y, 20, step));
        ASSERT_TRUE (pointer.moveInSteps (to.x + 10, to.y + 5, 5, step));
        pumpFor (200);
        ASSERT_TRUE (pointer.release());
    }

    TempHome home;
    XTestPointer pointer;
};

//==============================================================================
// The drop target and the pointer driver on their own, with JUCE's drag source from a plain
// window: what the plug-in's row relies on, proved apart from the row.
TEST_F (DragToHost, AFileDraggedFromAJuceWindowReachesTheDropTargetAsItsUri)
{
    const auto file = home.folder().getChildFile ("dragged files/Velvet Keys_120_0.wav");
    ASSERT_TRUE (file.create());

    DropTarget target (home.folder());
    ASSERT_TRUE (target.start ({ 700, 200, 400, 300 })) << target.report();

    SourceWindow source ({ 100, 200, 300, 300 });
    source.files.add (file.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return source.isShowing() && source.getPeer() != nullptr; }));
    pumpFor (200); // mapped and exposed before the pointer arrives

    dragOnto (source.getScreenBounds().getCentre(), target);
    ASSERT_TRUE (target.waitForEnd()) << target.report();

    EXPECT_TRUE (source.started);
    EXPECT_TRUE (source.accepted);
    EXPECT_EQ (target.program.getExitCode(), 0) << target.report();
    ASSERT_EQ (target.lines().size(), 1) << target.report();
    EXPECT_EQ (target.lines()[0], "file://" + file.getFullPathName());
    EXPECT_EQ (fileFromUri (target.lines()[0]), file);

    // The target's "finished" reached the source, which ends its drag on it.
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return source.ended == 1; }));
}

// A source that offers only text is read as text: each line printed as it came.
TEST_F (DragToHost, TextFromASourceWithoutAUriListIsReadAsPlainText)
{
    DropTarget target (home.folder());
    ASSERT_TRUE (target.start ({ 700, 200, 400, 300 })) << target.report();

    SourceWindow source ({ 100, 200, 300, 300 });
    source.text = "file:///tmp/only as text.wav";
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return source.isShowing() && source.getPeer() != nullptr; }));
    pumpFor (200);

    dragOnto (source.getScreenBounds().getCentre(), target);
    ASSERT_TRUE (target.waitForEnd()) << target.report();

    EXPECT_TRUE (source.accepted);
    EXPECT_EQ (target.program.getExitCode(), 0) << target.report();
    EXPECT_EQ (target.lines(), juce::StringArray ("file:///tmp/only as text.wav")) << target.report();
}

// Nothing dropped: the target gives up after its time-out, printing nothing.
TEST_F (DragToHost, TheDropTargetEndsAfterItsTimeOutWithoutADrop)
{
    DropTarget target (home.folder());
    ASSERT_TRUE (target.start ({ 700, 200, 200, 200 }, 1)) << target.report();
    ASSERT_TRUE (target.waitForEnd (10000)) << target.report();

    EXPECT_EQ (target.program.getExitCode(), 2) << target.report();
    EXPECT_TRUE (target.lines().isEmpty()) << target.report();
}

//==============================================================================
// The whole way: the owned loop's handle in the editor's window is pressed and dragged with the
// system pointer; the row prepares the file while the button is held, JUCE's drag starts, and the
// other program is handed the finished file from the "draggedFiles" folder.
TEST_F (DragToHost, AnOwnedLoopDraggedFromItsRowLandsInAnotherProgramAsAFinishedWav)
{
    RowOnScreen screen;
    ASSERT_TRUE (screen.matched);
    ASSERT_TRUE (screen.shown) << "no drag handle of the owned row showed on the matches panel";

    DropTarget target (screen.rig.home->folder());
    ASSERT_TRUE (target.start (screen.besideTheEditor())) << target.report();

    const auto step = []
    { pumpFor (25); };
    const auto from = screen.handle()->getScreenBounds().getCentre();
    ASSERT_TRUE (pointer.moveTo (from.x, from.y));
    pumpFor (100);
    ASSERT_TRUE (pointer.press());
    pumpFor (100);
    ASSERT_TRUE (pointer.moveInSteps (from.x + 3, from.y + 6, 3, step));

    // The button stays down while the file is made; the row then starts the host's drag.
    const auto expected = QlsDragOutFile::fileFor (screen.draggedFiles(), "L2", "Dusk Bass", hostBpm, 0.0);
    const auto ready = runMessageLoopUntil ([&]
        { return expected.existsAsFile() && screen.row() != nullptr && ! screen.row()->isPreparingDrag(); },
        20000);
    EXPECT_TRUE (ready) << "the file was not prepared while the button was held";

    const auto to = target.centre();
    EXPECT_TRUE (pointer.moveInSteps (to.x, to.y, 20, step));
    EXPECT_TRUE (pointer.moveInSteps (to.x + 10, to.y + 5, 5, step));
    pumpFor (200);
    ASSERT_TRUE (pointer.release());
    ASSERT_TRUE (ready);
    ASSERT_TRUE (target.waitForEnd()) << target.report();

    EXPECT_EQ (target.program.getExitCode(), 0) << target.report();
    ASSERT_EQ (target.lines().size(), 1) << target.report();
    EXPECT_EQ (target.lines()[0], "file://" + expected.getFullPathName());
    const auto dropped = fileFromUri (target.lines()[0]);
    EXPECT_EQ (dropped, expected);
    EXPECT_TRUE (dropped.isAChildOf (screen.draggedFiles()));

    // Complete when it was handed over: a WAV at the host's rate, one bar at the host's tempo,
    // carrying that tempo, with the loop's audio in it; no temporary file beside it.
    const auto wav = readWav (dropped);
    ASSERT_TRUE (wav.readable);
    EXPECT_EQ (wav.sampleRate, hostRate);
    EXPECT_EQ (wav.length, 96000);
    EXPECT_EQ (wav.acidTempo, hostBpm);
    EXPECT_GT (wav.peak, 0.25f);
    EXPECT_EQ (screen.filesMade(), juce::Array<juce::File> (dropped));
    EXPECT_FALSE (screen.row()->isPreparingDrag());
}

// Let go of the handle while the loop still downloads: the preparation stops, the overlay goes,
// and no file is made.
TEST_F (DragToHost, ReleasingTheHandleBeforeTheFileIsReadyCancelsThePreparation)
{
    RowOnScreen screen (3000);
    ASSERT_TRUE (screen.matched);
    ASSERT_TRUE (screen.shown) << "no drag handle of the owned row showed on the matches panel";

    const auto step = []
    { pumpFor (25); };
    const auto from = screen.handle()->getScreenBounds().getCentre();
    ASSERT_TRUE (pointer.moveTo (from.x, from.y));
    pumpFor (100);
    ASSERT_TRUE (pointer.press());
    pumpFor (100);
    EXPECT_TRUE (pointer.moveInSteps (from.x + 3, from.y + 6, 3, step));
    const auto preparing = runMessageLoopUntil ([&]
        { return screen.row() != nullptr && screen.row()->isPreparingDrag(); });
    EXPECT_TRUE (pointer.moveInSteps (from.x + 40, from.y + 10, 5, step));
    ASSERT_TRUE (pointer.release());
    ASSERT_TRUE (preparing);

    // The hand moves on after letting go. JUCE reads its X connection when the socket has data,
    // and a repaint's wait for its shared-memory completion can take the release into Xlib's
    // queue first, where it waits for the next input; this motion is that input.
    EXPECT_TRUE (pointer.moveInSteps (from.x + 44, from.y + 14, 4, step));

    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return ! screen.row()->isPreparingDrag(); }));

    // The job ends at its next check, after the download.
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return screen.rig.context().async().getNumJobs() == 0; },
        20000));
    drainMessageLoop();
    EXPECT_FALSE (screen.row()->isPreparingDrag());
    EXPECT_TRUE (screen.filesMade().isEmpty()) << screen.log();
    EXPECT_EQ (screen.rig.logged ("StretchPoolJob::runJob() abort 2"), 1);
    EXPECT_EQ (screen.rig.logged ("StretchPoolJob::runJob() complete"), 0);
}

//==============================================================================
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests (as ctest's discovery does) needs no display.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    // Whatever a test forgets to redirect lands in a throw-away home, never the user's.
    const TempHome home;

    // Started while this is the only thread (see Program), and before JUCE connects.
    VirtualDisplay display;
    displayProblem = display.start();

    int result = 0;
    {
        // Without a window manager some of JUCE's atoms do not exist; Xlib's default handler
        // would end the process on the first such error.
        tolerateX11Errors();
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::Desktop::getInstance();
        result = RUN_ALL_TESTS();
    }

    display.stop();
    return result;
}
