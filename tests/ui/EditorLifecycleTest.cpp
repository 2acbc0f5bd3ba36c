/*
 * Opens, hides and closes editors and checks what that leaves behind: the count of look-and-feel
 * users, the queued notices and the number of ticking timers. The first test keeps a
 * block-processing thread running meanwhile, so that opening and closing overlap with
 * processBlock. Posted work reaches an editor when the test runs the message loop, so the place of
 * each drain matters.
 */
#include "support/ScriptedPlayHead.h"
#include "ui/EditorRig.h"
#include "ui/RecordingView.h"
#include "ui/look/QlsLookAndFeel.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qls::test;

namespace
{
    /** Runs the block callback on its own thread, as a host's audio thread does. */
    struct AudioThread
    {
        explicit AudioThread (QlsProcessor& p)
            : processor (p)
        {
            processor.setPlayHead (&playHead);
            playHead.set (120.0, 0.0, true);
            // The play head is set and the processor prepared before the thread starts, so the
            // first processBlock finds both ready.
            processor.prepareToPlay (48000.0, 512);
            thread = std::thread ([this]
                {
                    juce::AudioBuffer<float> buffer (2, 512);
                    juce::MidiBuffer midi;
                    while (! stop.load())
                    {
                        buffer.clear();
                        processor.processBlock (buffer, midi);
                        ++blocks;
                        // A block of 512 samples at 48000 Hz lasts about 10.7 ms, so a pause of
                        // 0.5 ms gives up to some twenty times the blocks of real time.
                        std::this_thread::sleep_for (std::chrono::microseconds (500));
                    } });
        }

        ~AudioThread()
        {
            stop = true;
            // Joined before the play head is detached and destroyed, since a block in progress may
            // still read it.
            thread.join();
            processor.setPlayHead (nullptr);
        }

        QlsProcessor& processor;
        ScriptedPlayHead playHead;
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };
}

TEST (EditorLifecycle, AHundredOpeningsWhileAudioRunsLoseNoNotice)
{
    EditorRig rig;
    rig.logIn();
    // Declared after the rig, so it is destroyed first and its thread has ended before the
    // processor goes.
    AudioThread audio (*rig.plugin.processor);
    const auto lookAndFeelUsers = QlsSharedLookAndFeel::getUserCount();

    for (int i = 0; i < 100; ++i)
    {
        rig.openEditor();
        ASSERT_EQ (rig.ui().getPanelMode(), qls::PanelMode::recording);

        // A notice from a worker just as the window closes waits for the next one.
        std::thread ([&rig, i]
            { rig.context().uiAccess().queueNotification ({ "notice " + juce::String (i), 1, {}, {} }); })
            .join();
        // The join has put the notice in the queue, and the message loop has not run since. The
        // drain below then runs whatever was posted while no editor is there to take it.
        rig.closeEditor();
        drainMessageLoop();
        rig.openEditor();
        // The number in the text ties the banner to this round, so a notice left from an earlier
        // one would fail.
        ASSERT_EQ (rig.bannerText(), "notice " + juce::String (i));
        rig.closeEditor();
    }

    EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), lookAndFeelUsers);
    EXPECT_TRUE (rig.context().uiAccess().getPendingNotifications().empty());
    EXPECT_GT (audio.blocks.load(), 0);
}

TEST (EditorLifecycle, TwentyInstancesWithTheirEditorsOpenAtOnce)
{
    // Shared by the rigs and declared before them, so it outlives them.
    TempHome home;
    std::vector<std::unique_ptr<EditorRig>> rigs;
    for (int i = 0; i < 20; ++i)
    {
        rigs.push_back (std::make_unique<EditorRig> (false));
        rigs.back()->logIn (i % 2 == 1);
        rigs.back()->openEditor();
    }

    EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), 20);
    for (auto& rig : rigs)
    {
        rig->notify ("hello");
        EXPECT_EQ (rig->bannerText(), "hello");
    }

    // Closing them in another order than they opened leaves the last editor's colours in use.
    for (size_t i = 0; i < rigs.size(); i += 2)
        rigs[i]->closeEditor();
    // Indices 0, 2, up to 18 were closed, which leaves ten of the twenty.
    EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), 10);
    while (! rigs.empty())
        rigs.pop_back();
    EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), 0);
}

//==============================================================================
TEST (HiddenEditor, EveryTimerOfTheEditorPausesWhileTheHostHidesItAndResumesOnShow)
{
    EditorRig rig;
    rig.logIn();
    auto reply = twoMatchesReply();
    // The delay keeps the match running while the editor opens and is hidden, so the recording
    // panel has something to wait for.
    reply.delayMs = 1000;
    rig.server.on ("POST", MatcherRig::matchPath, reply);
    rig.plugin.startMatch();
    rig.openEditor();
    ASSERT_EQ (rig.ui().getPanelMode(), qls::PanelMode::recording);

    // The host's window holds the editor; it hides the editor without deleting it, as a host
    // does that closes its plug-in window.
    juce::Component hostWindow;
    hostWindow.setSize (QlsMainUI::logicalWidth, QlsMainUI::logicalHeight);
    hostWindow.addAndMakeVisible (*rig.editor);

    // Busy: the spinner, a banner fading, a colour change, the host-window check.
    rig.notify ("A notice that fades");
    ASSERT_NE (rig.ui().getBanner(), nullptr);
    // Starts from the present target and changes one colour, so that there is a difference to
    // animate.
    auto colours = rig.ui().getColourSchemeManager().getTarget();
    colours.accent = 0xFFFF8800;
    rig.ui().getColourSchemeManager().animateTo (colours);
    const auto ticking = QlsShowingTimer::getNumTicking();
    EXPECT_GE (ticking, 4);
    EXPECT_NE (rig.ui().getTooltipWindow(), nullptr);

    rig.editor->setVisible (false);
    EXPECT_EQ (QlsShowingTimer::getNumTicking(), 0);
    EXPECT_EQ (rig.ui().getTooltipWindow(), nullptr);
    ASSERT_NE (rig.panel<RecordingView>(), nullptr);
    EXPECT_TRUE (rig.panel<RecordingView>()->isPollPausedWhileHidden());

    // The match ends meanwhile; a hidden panel does not move on, nor does the banner fade.
    ASSERT_TRUE (rig.plugin.waitForMatch());
    // The condition is never true, so the loop runs its full 300 ms and a timer that still ticked
    // would have time to show.
    runMessageLoopUntil ([]
        { return false; },
        300);
    EXPECT_EQ (rig.ui().getPanelMode(), qls::PanelMode::recording);
    EXPECT_EQ (rig.bannerText(), "A notice that fades");
    EXPECT_EQ (QlsShowingTimer::getNumTicking(), 0);

    rig.editor->setVisible (true);
    EXPECT_GE (QlsShowingTimer::getNumTicking(), 3);
    EXPECT_NE (rig.ui().getTooltipWindow(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return rig.ui().getPanelMode() == qls::PanelMode::matches; }));
}
