#include "ui/RecordingView.h"
#include "support/ScriptedPlayHead.h"
#include "support/Snapshot.h"
#include "ui/EditorRig.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    constexpr double rate = 48000.0;
    // One block lasts 512 / 48000 s, about 10.7 ms, which at 120 bpm is about 0.0213 beats. The
    // block counts in the tests rest on this.
    constexpr int block = 512;

    /** A logged-in instance with its editor on the recording panel and a host transport that
        the test moves block by block on this thread, standing in for the audio thread. */
    struct RecordingRig
    {
        RecordingRig()
        {
            rig.logIn();
            auto& p = *rig.plugin.processor;
            p.setPlayHead (&playHead);
            p.prepareToPlay (rate, block);
            playHead.set (120.0, 3.5, false); // stopped, half a beat before a bar line
            rig.openEditor();
        }

        // Members are destroyed in reverse order, so `playHead` goes before `rig`. The processor
        // must let go of it first, or it would be left with a dangling pointer.
        ~RecordingRig() { rig.plugin.processor->setPlayHead (nullptr); }

        RecordingView* view() { return rig.panel<RecordingView>(); }
        QlsRecorder& recorder() { return rig.context().recorder(); }

        /** Plays `blocks` blocks of a tone (or silence) with the transport rolling. */
        void play (int blocks, float level = 0.5f)
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    // `sample` carries on across blocks and calls, so the tone has no phase jumps
                    // at the seams.
                    const auto v = level * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) sample++ / rate);
                    buffer.setSample (0, i, (float) v);
                    buffer.setSample (1, i, (float) v);
                }
                // The position is that of the block's first sample, so it is set before processing
                // and `ppq` moves on afterwards.
                playHead.set (120.0, ppq, true);
                rig.plugin.processor->processBlock (buffer, midi);
                // 120 bpm is two beats a second, hence the factor 2; it has to change together
                // with the tempo passed above.
                ppq += block / rate * 2.0;
            }
        }

        EditorRig rig;
        ScriptedPlayHead playHead;
        // Must equal the position set in the constructor, so that rolling starts where the stopped
        // transport stood.
        double ppq = 3.5;
        juce::int64 sample = 0;
    };
}

TEST (RecordingView, ArmsWaitsForTheBarListensMatchesAndShowsTheResults)
{
    RecordingRig r;
    r.rig.server.on ("POST", MatcherRig::matchPath, twoMatchesReply());
    auto* view = r.view();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::ready);
    EXPECT_FALSE (r.rig.find ("PlaybackText")->isVisible());

    ASSERT_TRUE (r.rig.click ("record-button"));
    view->poll();
    EXPECT_EQ (r.recorder().getState(), RecorderState::armed);
    EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::waiting);
    EXPECT_TRUE (r.rig.find ("PlaybackText")->isVisible());

    // Half a beat to the bar line, then a quarter of the four bars.
    r.play (30);
    view->poll();
    EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::listening);
    EXPECT_EQ (view->getAnimationMode(), RecordingView::progress);
    EXPECT_FALSE (r.rig.find ("PlaybackText")->isVisible());
    r.play (200);
    view->poll();
    const auto arc = view->getArcEnd();
    EXPECT_GT (arc, 0.0f);
    // Four bars are 16 beats, or 750 blocks. The arc is read at about 27% and again at about 54%
    // of the capture.
    r.play (200);
    view->poll();
    EXPECT_GT (view->getArcEnd(), arc);
    EXPECT_FALSE (view->isShowingSilenceWarning());

    // 830 blocks in total bring the position to about 21.2, past the end of the capture at beat
    // 20, so the match can start.
    r.play (400);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.context().matcher().getState() != MatchState::idle; }));
    // The loopback server may have answered already, so the matching look is checked only if the
    // match is still running.
    if (r.rig.context().matcher().isMatching())
    {
        view->poll();
        EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::matching);
        EXPECT_EQ (view->getAnimationMode(), RecordingView::spinner);
    }
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.ui().getPanelMode() == PanelMode::matches; },
        20000));
}

TEST (RecordingView, AClickWhileArmedCancelsAndWhileMatchingOnlyLogs)
{
    RecordingRig r;
    auto* view = r.view();
    ASSERT_TRUE (r.rig.click ("record-button"));
    ASSERT_EQ (r.recorder().getState(), RecorderState::armed);

    ASSERT_TRUE (r.rig.click ("record-button"));
    EXPECT_EQ (r.recorder().getState(), RecorderState::stopping);
    // The click only asks for a stop. The recorder reports stopping until a further block and the
    // message loop have run.
    r.play (1);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.recorder().getState() == RecorderState::ready; }));
    view->poll();
    EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::ready);

    auto stalled = twoMatchesReply();
    stalled.delayMs = 60000;
    r.rig.server.on ("POST", MatcherRig::matchPath, stalled);
    r.rig.plugin.startMatch();
    ASSERT_TRUE (r.rig.click ("record-button"));
    EXPECT_EQ (r.rig.logged ("QlsRecorder::waitForInput() called whilst matching still underway"), 1);
    EXPECT_EQ (r.recorder().getState(), RecorderState::ready);
    r.rig.context().matcher().dismissFailure();
}

TEST (RecordingView, ASilentCaptureWarnsAndAFailedMatchLoggedOutGoesToLogin)
{
    RecordingRig r;
    auto* view = r.view();
    ASSERT_TRUE (r.rig.click ("record-button"));
    r.play (30, 0.0f);
    r.play (250, 0.0f);
    view->poll();
    EXPECT_TRUE (view->isShowingSilenceWarning());
    r.rig.click ("record-button"); // cancel

    // The panel is to meet the failure and the logout together. Its timer would otherwise see
    // the failure while the test waits for it, with the user still logged in, and bring up the
    // issue panel in its place (deleting it under the test): hidden, it pauses.
    view->setVisible (false);
    ASSERT_TRUE (view->isPollPausedWhileHidden());
    r.rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json ("{}", 500));
    r.rig.plugin.startMatch();
    ASSERT_TRUE (r.rig.plugin.waitForMatch());
    r.rig.context().userControl().setLoginState (QlsUserControl::loggedOut);
    ASSERT_EQ (r.rig.ui().getPanel(), view);
    view->setVisible (true);
    view->poll();
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.ui().getPanelMode() == PanelMode::login; }));
}

TEST (RecordingView, AViewThatNeverSawMatchingStaysOnMatchWhenResultsExist)
{
    RecordingRig r;
    r.rig.server.on ("POST", MatcherRig::matchPath, twoMatchesReply());
    r.rig.plugin.startMatch();
    ASSERT_TRUE (r.rig.plugin.waitForMatch());
    // A new panel, made while the results are there.
    r.rig.ui().setPanelMode (PanelMode::settings);
    r.rig.ui().setPanelMode (PanelMode::recording);
    auto* view = r.view();
    ASSERT_NE (view, nullptr);
    view->poll();
    drainMessageLoop();
    EXPECT_EQ (r.rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (view->getRecordButton().getButtonState(), QlsRecordButton::ready);
}

TEST (Snapshots, TheRecordButtonInEachState)
{
    RecordingRig r;
    auto* view = r.view();
    const auto expect = [&] (const juce::String& name)
    {
        for (const auto scale : { 1.0f, 2.0f })
        {
            // The two scales are compared with separate references, the larger one marked by the
            // suffix.
            const auto file = name + (scale > 1.0f ? "@2x" : "");
            const auto result = compareWithReference (renderSnapshot (r.rig.ui(), scale), file);
            EXPECT_TRUE (result.matches) << file << ": " << result.message;
        }
    };

    expect ("record-match");
    ASSERT_TRUE (r.rig.click ("record-button"));
    view->poll();
    expect ("record-waiting");

    r.play (30);
    // Progress depends on the number of blocks and not on time: 330 blocks reach about beat 10.5,
    // roughly 41% of the capture, on each run.
    r.play (300);
    view->poll();
    expect ("record-listening");
    r.rig.click ("record-button");

    auto stalled = twoMatchesReply();
    stalled.delayMs = 60000;
    r.rig.server.on ("POST", MatcherRig::matchPath, stalled);
    r.rig.plugin.startMatch();
    // The polls are counted rather than timed, so the picture does not depend on how fast the test
    // runs.
    for (int i = 0; i < 10; ++i)
        view->poll();
    expect ("record-matching");
    r.rig.context().matcher().dismissFailure();
}

TEST (RecordingView, ResultsThatArriveBetweenTwoTicksStillBringUpTheMatches)
{
    // A fast service answers between two ticks of the panel's slow timer, so the panel may never
    // see the matcher matching; the results are still new to it.
    RecordingRig r;
    r.rig.server.on ("POST", MatcherRig::matchPath, twoMatchesReply());
    // The view has to exist before the match starts; that is what makes the results new to it,
    // unlike those found by a freshly built view.
    ASSERT_NE (r.view(), nullptr);
    r.rig.plugin.startMatch();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.context().matcher().getState() == MatchState::resultsReady; }));
    r.view()->poll();
    drainMessageLoop(); // the panel change is posted
    EXPECT_EQ (r.rig.ui().getPanelMode(), PanelMode::matches);
}

//==============================================================================
TEST (RecordingView, APanelBuiltInAnyStateOfTheRecorderAndTheMatcherReachesTheMatches)
{
    // Nothing steps the panel by hand here: its own timer must see every state through to the
    // results, whatever the state it was built in.
    enum class Built
    {
        readyAndIdle, // then a match starts elsewhere (a re-send from the matches panel)
        armed,        // reopened while the capture waits for the bar line
        recording,    // reopened during the capture
        stopping,     // rebuilt while a cancelled capture winds down, then a match starts
        matching,     // reopened while the service matches
        afterResults  // rebuilt over results it never saw coming, then a new match
    };

    struct Case
    {
        const char* name;
        Built built;
    };

    for (const auto& c : { Case { "ready, idle", Built::readyAndIdle }, Case { "armed", Built::armed }, Case { "recording", Built::recording },
             Case { "stopping", Built::stopping }, Case { "matching", Built::matching }, Case { "results there", Built::afterResults } })
    {
        SCOPED_TRACE (c.name);
        RecordingRig r;
        auto reply = twoMatchesReply();
        reply.delayMs = c.built == Built::matching ? 1000 : 0;
        r.rig.server.on ("POST", MatcherRig::matchPath, reply);

        const auto rebuild = [&]
        {
            r.rig.ui().setPanelMode (PanelMode::settings);
            r.rig.ui().setPanelMode (PanelMode::recording);
        };
        const auto reopen = [&]
        {
            r.rig.closeEditor();
            r.rig.openEditor();
        };

        switch (c.built)
        {
            case Built::readyAndIdle:
                rebuild();
                r.rig.plugin.startMatch();
                break;

            case Built::armed:
                ASSERT_TRUE (r.rig.click ("record-button"));
                reopen();
                ASSERT_EQ (r.recorder().getState(), RecorderState::armed);
                r.play (800);
                break;

            case Built::recording:
                ASSERT_TRUE (r.rig.click ("record-button"));
                r.play (30);
                reopen();
                ASSERT_EQ (r.recorder().getState(), RecorderState::recording);
                r.play (800);
                break;

            case Built::stopping:
                ASSERT_TRUE (r.rig.click ("record-button"));
                ASSERT_TRUE (r.rig.click ("record-button"));
                rebuild();
                ASSERT_EQ (r.recorder().getState(), RecorderState::stopping);
                r.play (1);
                ASSERT_TRUE (runMessageLoopUntil ([&]
                    { return r.recorder().getState() == RecorderState::ready; }));
                r.rig.plugin.startMatch();
                break;

            case Built::matching:
                r.rig.plugin.startMatch();
                reopen();
                ASSERT_TRUE (r.rig.context().matcher().isMatching());
                break;

            case Built::afterResults:
                r.rig.plugin.startMatch();
                ASSERT_TRUE (r.rig.plugin.waitForMatch());
                rebuild();
                r.rig.plugin.startMatch();
                break;
        }

        ASSERT_NE (r.view(), nullptr);
        EXPECT_GT (r.view()->getPollInterval(), 0);
        EXPECT_TRUE (runMessageLoopUntil ([&]
            { return r.rig.ui().getPanelMode() == PanelMode::matches; },
            20000));
    }
}
