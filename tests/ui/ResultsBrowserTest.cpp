// The three results panels on the real editor: the match list against the local service (rows,
// labels, previews in the processor's output, the mode tabs, row reuse) and the paged favourites
// and drag-out history panels against a scripted service (pages, the filter toggle, the empty and
// all-filtered pictures).

#include "support/AudioMeasure.h"
#include "support/LocalService.h"
#include "support/ScriptedPlayHead.h"
#include "ui/EditorRig.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"
#include "ui/results/TransposePopupMenu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace qls::test;
using qls::PanelMode;
using qls::UiPlayState;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr const char* subscriber = "subscriber@quillora.local";

    /** A waveform of the length the service sends, one value per column of the row's graph, as
        numbers scaled by 10000. */
    std::string waveGraph (int seed)
    {
        std::string values;
        for (int i = 0; i < 560; ++i)
        {
            const auto v = 0.15 + 0.8 * std::abs (std::sin (i * 0.045 + seed) * std::sin (i * 0.011 + 2.0 * seed));
            values += (i > 0 ? "," : "") + std::to_string (std::lround (v * 10000.0));
        }
        return "[" + values + "]";
    }

    /** Clicks the button named `name` inside `root` as JUCE delivers a click. */
    bool clickIn (juce::Component& root, const juce::String& name)
    {
        auto* button = dynamic_cast<juce::Button*> (findByName (root, name));
        if (button == nullptr || ! button->isVisible() || ! button->isEnabled())
            return false;
        button->triggerClick();
        drainMessageLoop();
        drainMessageLoop();
        return true;
    }

    /** Four bars of a C major chord at 120 bpm, as a capture hands them over. */
    std::unique_ptr<juce::AudioBuffer<float>> chordCapture (int samples)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, samples);
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            for (auto f : { 130.81, 261.63, 329.63, 392.0 })
                v += 0.15 * std::sin (juce::MathConstants<double>::twoPi * f * i / rate);
            buffer->setSample (0, i, (float) v);
            buffer->setSample (1, i, (float) v);
        }
        return buffer;
    }

    /** An instance logged in to a fresh local service as a subscriber, with a capture matched
        through the engine and the editor open on the matches panel. The test's thread stands in
        for the audio thread: it plays silence through the processor block by block. */
    struct MatchesRig
    {
        MatchesRig()
        {
            rig.plugin.pointAt (service.webBase());
            auto& p = *rig.plugin.processor;
            p.setPlayHead (&playHead);
            p.prepareToPlay (rate, block);
            playHead.set (120.0, 0.0, false);

            if (! rig.plugin.logIn (subscriber, service.password (subscriber)))
                return;

            const auto samples = (int) (rate * 8.0);
            rig.context().matcher().startMatch (chordCapture (samples), samples, rate, 120.0);
            matched = runMessageLoopUntil ([this]
                          { return rig.context().matcher().getState() != MatchState::matching; },
                          60000)
                && rig.context().matcher().getState() == MatchState::resultsReady;

            rig.openEditor();
            rig.context().uiAccess().setPanelMode (PanelMode::matches);
            drainMessageLoop();
        }

        ~MatchesRig() { rig.plugin.processor->setPlayHead (nullptr); }

        MatchesResultsView* view() { return rig.panel<MatchesResultsView>(); }

        /** The row component of a row, scrolled into view. */
        ResultRowComponent* row (int index)
        {
            auto* v = view();
            if (v == nullptr || v->getModel() == nullptr)
                return nullptr;
            v->getListBox().scrollToEnsureRowIsOnscreen (index);
            return v->getModel()->getRowComponent (index);
        }

        /** Plays blocks of silence with the transport rolling until `condition` holds; the peak of
            the output meanwhile goes to `peak`. */
        bool playUntil (const std::function<bool()>& condition, float* peak = nullptr, int timeoutMs = 20000)
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;
                for (int i = 0; i < 8; ++i)
                {
                    buffer.clear();
                    playHead.set (120.0, ppq, rolling);
                    rig.plugin.processor->processBlock (buffer, midi);
                    if (rolling)
                        ppq += block / rate * 2.0;
                    if (peak != nullptr)
                        *peak = juce::jmax (*peak, buffer.getMagnitude (0, block));
                }
                drainMessageLoop();
                juce::Thread::sleep (2); // about the blocks' own time, so that the preview's worker keeps up
            }
            return true;
        }

        LocalService service;
        EditorRig rig;
        ScriptedPlayHead playHead;
        double ppq = 0.0;
        bool rolling = true;
        bool matched = false;
    };

    bool localServiceMissing() { return ! LocalService::isAvailable(); }
}

TEST (MatchesResults, ListsTheMatchesWithTheirLabels)
{
    if (localServiceMissing())
        GTEST_SKIP() << "this build has no local Quillora service";

    MatchesRig r;
    ASSERT_TRUE (r.matched);
    auto* view = r.view();
    ASSERT_NE (view, nullptr);
    ASSERT_NE (view->getModel(), nullptr);

    const auto data = r.rig.context().matcher().getCurrentData();
    ASSERT_EQ (view->getModel()->getNumRows(), 20);
    ASSERT_EQ ((int) data->matches.size(), 20);

    // The first screen's rows, then the whole list scrolled through: the rows are re-used.
    const auto made = view->getModel()->getNumRowsCreated();
    EXPECT_LE (made, 8);

    const std::regex tempo ("^[0-9]+ bpm( - [A-G]#?m?)?$");
    const std::regex transposition ("^(auto \\()?(off|\\+[1-6]: [A-G]#? / [A-G]#?m|-[1-5] : [A-G]#? / [A-G]#?m)\\)?$");
    for (int i = 0; i < 20; ++i)
    {
        auto* row = r.row (i);
        ASSERT_NE (row, nullptr) << i;
        EXPECT_EQ (row->getMatch(), data->matches[(size_t) i].get());
        EXPECT_TRUE (std::regex_match (row->getTempoLabel().toStdString(), tempo)) << row->getTempoLabel();
        EXPECT_TRUE (std::regex_match (row->getTranspositionLabel().toStdString(), transposition)) << row->getTranspositionLabel();
        const auto& m = *data->matches[(size_t) i];
        if (m.shiftValid && (int) m.currentShift == 0)
        {
            EXPECT_EQ (row->getTranspositionLabel(), "auto (off)");
        }
    }

    EXPECT_EQ (view->getModel()->getNumRowsCreated(), made);

    // Back up: only the slots that went past the end of the list (and gave up their rows there)
    // need new ones.
    for (int i = 19; i >= 0; --i)
        r.row (i);
    EXPECT_LE (view->getModel()->getNumRowsCreated(), made + 3);
}

TEST (MatchesResults, PlayButtonsPreviewOneRowAtATimeInTheHostsOutput)
{
    if (localServiceMissing())
        GTEST_SKIP() << "this build has no local Quillora service";

    MatchesRig r;
    ASSERT_TRUE (r.matched);

    auto* third = r.row (2);
    ASSERT_NE (third, nullptr);
    ASSERT_TRUE (clickIn (*third, "Play button"));
    EXPECT_EQ (third->getPlayState(), UiPlayState::loading);
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), 2);

    float peak = 0.0f;
    ASSERT_TRUE (r.playUntil ([&]
        { return third->getPlayState() == UiPlayState::playing; }));
    ASSERT_TRUE (r.playUntil ([&]
        { return third->getPlayProgress() > 0.0f; },
        &peak));
    r.playUntil ([]
        { return false; },
        &peak,
        500);
    EXPECT_GT (peak, 0.01f) << "the preview reaches the processor's output";

    // Row 5 takes over: row 3 is told stopped at once, row 5 loads and plays.
    auto* fifth = r.row (4);
    ASSERT_NE (fifth, nullptr);
    ASSERT_TRUE (clickIn (*fifth, "Play button"));
    third = r.row (2);
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->getPlayState(), UiPlayState::stopped);
    fifth = r.row (4);
    EXPECT_EQ (fifth->getPlayState(), UiPlayState::loading);
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), 4);
    ASSERT_TRUE (r.playUntil ([&]
        { return r.row (4)->getPlayState() == UiPlayState::playing; }));

    // Its play button stops it.
    ASSERT_TRUE (clickIn (*r.row (4), "Play button"));
    EXPECT_EQ (r.row (4)->getPlayState(), UiPlayState::stopped);
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), -1);
}

TEST (MatchesResults, ModeTabsSendTheCaptureAgainOnlyForANewMode)
{
    if (localServiceMissing())
        GTEST_SKIP() << "this build has no local Quillora service";

    MatchesRig r;
    ASSERT_TRUE (r.matched);
    ASSERT_NE (r.view(), nullptr);
    auto* harmony = dynamic_cast<juce::Button*> (r.rig.find ("HARMONY-btn"));
    ASSERT_NE (harmony, nullptr);
    EXPECT_TRUE (harmony->getToggleState());

    // The chosen mode again: nothing happens.
    ASSERT_TRUE (r.rig.click ("HARMONY-btn"));
    EXPECT_EQ (r.rig.ui().getPanelMode(), PanelMode::matches);
    EXPECT_TRUE (harmony->getToggleState());

    ASSERT_TRUE (r.rig.click ("RHYTHM-btn"));
    EXPECT_EQ (r.rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (r.rig.context().filterHolder().getChoices().matchMode, (int) MatchMode::rhythm);

    // The recording panel returns to the matches once the new results are in.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.ui().getPanelMode() == PanelMode::matches; },
        60000));
    auto* rhythm = dynamic_cast<juce::Button*> (r.rig.find ("RHYTHM-btn"));
    ASSERT_NE (rhythm, nullptr);
    EXPECT_TRUE (rhythm->getToggleState());
    EXPECT_FALSE (dynamic_cast<juce::Button*> (r.rig.find ("HARMONY-btn"))->getToggleState());
    ASSERT_NE (r.view()->getModel(), nullptr);
    EXPECT_GT (r.view()->getModel()->getNumRows(), 0);
}

TEST (MatchesResults, PicturesOfTheListWithRowsInTheirStates)
{
    EditorRig rig;
    rig.logIn();
    std::string matches;
    const char* keys[] = { "C", "Am", "F#", "D#m", "" };
    for (int i = 0; i < 20; ++i)
    {
        const auto n = std::to_string (i + 1);
        matches += (i > 0 ? "," : "") + std::string (R"({"LoopId":"L)") + n + R"(","TrackTitle":"Velvet Keys )" + n
            + R"(","Key":")" + keys[i % 5] + R"(","BeatsPerMinute":)" + std::to_string (84 + 4 * i) + R"(,"Tuned":true,"Shift":)"
            + std::to_string (i % 3 - 1) + R"(,"Points":1,"Owned":)" + (i == 1 ? "true" : "false")
            + R"(,"WaveGraphData":)" + waveGraph (i) + "}";
    }
    rig.server.on ("POST", "/api/v5/getRecommendations", ScriptedReply::json (R"({"matchHistoryId":"MH-1","Loop":{"Key":"C","Tuned":true},"Matches":[)" + matches + "]}"));

    const auto samples = (int) (rate * 8.0);
    auto& matcher = rig.context().matcher();
    matcher.startMatch (chordCapture (samples), samples, rate, 120.0);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return matcher.getState() == MatchState::resultsReady; },
        20000));
    const auto data = matcher.getCurrentData();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (auto& m : data->matches)
                if (m->graphState != 2)
                    return false;
            return true; },
        10000));
    data->matches[2]->purchasePending = true;
    data->matches[3]->favourite = true;

    rig.openEditor();
    rig.context().uiAccess().setPanelMode (PanelMode::matches);
    drainMessageLoop();
    auto* view = rig.panel<MatchesResultsView>();
    ASSERT_NE (view, nullptr);
    ASSERT_NE (view->getModel(), nullptr);
    auto* first = view->getModel()->getRowComponent (0);
    ASSERT_NE (first, nullptr);
    first->setPlayState (UiPlayState::playing);

    rig.expectPicture ("matches-list");
    rig.expectPicture ("matches-list@2x", 2.0f);
}

//==============================================================================
namespace
{
    constexpr double loopRate = 44100.0;

    /** Two bars of a sine at 120 bpm as the bytes of a 16-bit WAV file. */
    std::string sineLoopWav (double frequency)
    {
        const auto audio = makeSine (2, (int) (loopRate * 4.0), loopRate, frequency, 0.5f);
        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), loopRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    /** An instance matched against a scripted service whose one loop (in C, 120 bpm) is a 440 Hz
        sine, its editor on the matches panel; the test's thread plays the processor's blocks. */
    struct SineRig
    {
        SineRig()
        {
            rig.logIn();
            ScriptedReply audio;
            audio.body = sineLoopWav (440.0);
            audio.contentType = "audio/wav";
            rig.server.on ("GET", "/audio/L1.wav", audio);
            rig.server.on ("POST", "/api/v5/getRecommendations",
                ScriptedReply::json (R"({"matchHistoryId":"MH-1","Loop":{"Key":"C","Tuned":true},"Matches":[{"LoopId":"L1","TrackTitle":"Sine","Key":"C","BeatsPerMinute":120,"Tuned":true,"Shift":0,"Owned":true,"AudioUrl":")"
                    + (rig.server.baseUrl() + "audio/L1.wav").toStdString() + R"(","WaveGraphData":)" + waveGraph (1) + "}]}"));
            auto& p = *rig.plugin.processor;
            p.setPlayHead (&playHead);
            p.prepareToPlay (48000.0, block);

            const auto samples = (int) (rate * 8.0);
            auto& matcher = rig.context().matcher();
            matcher.startMatch (chordCapture (samples), samples, rate, 120.0);
            ok = runMessageLoopUntil ([&]
                { return matcher.getState() == MatchState::resultsReady; },
                20000);
            rig.openEditor();
            rig.context().uiAccess().setPanelMode (PanelMode::matches);
            drainMessageLoop();
        }

        ~SineRig() { rig.plugin.processor->setPlayHead (nullptr); }

        ResultRowComponent* row()
        {
            auto* view = rig.panel<MatchesResultsView>();
            return view != nullptr && view->getModel() != nullptr ? view->getModel()->getRowComponent (0) : nullptr;
        }

        /** Plays blocks until `condition` holds (or `ms` pass); the output goes to `out` when given. */
        bool play (const std::function<bool()>& condition, juce::AudioBuffer<float>* out = nullptr, int ms = 20000)
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            int written = 0;
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
            while (! condition() && juce::Time::getMillisecondCounter() < end)
            {
                for (int i = 0; i < blocksPerStep; ++i)
                {
                    buffer.clear();
                    playHead.set (120.0, ppq, rolling);
                    rig.plugin.processor->processBlock (buffer, midi);
                    if (rolling)
                        ppq += block / rate * 2.0;
                    if (out != nullptr && written + block <= out->getNumSamples())
                    {
                        out->copyFrom (0, written, buffer, 0, 0, block);
                        written += block;
                    }
                }
                drainMessageLoop();
                juce::Thread::sleep (blocksPerStep == 1 ? 10 : 2);
            }
            return condition();
        }

        /** Blocks until the preview's worker has handed over `count` buffers in all. The line
            that follows the hand-over is counted: the one before it is written while the engine
            may still be playing the earlier buffer with none pending. */
        bool waitForBuffers (int count)
        {
            return play ([&]
                { return rig.logged ("New buffer and play instruction passed to playback engine") >= count; });
        }

        /** The output's frequency over about half a second of playing, once the preview is
            stretched to its end (this host runs faster than real time and would overtake it). */
        double playedFrequency()
        {
            auto& playback = rig.plugin.processor->getContext().playback();
            play ([&playback]
                { return playback.getState() == PlaybackState::playing && ! playback.isBufferPending() && playback.isCurrentBufferComplete(); });
            juce::AudioBuffer<float> out (1, block * 48);
            out.clear();
            play ([]
                { return false; },
                &out,
                600);
            return zeroCrossingFrequency (out, 0, rate);
        }

        EditorRig rig;
        ScriptedPlayHead playHead;
        double ppq = 0.0;
        bool rolling = true;
        int blocksPerStep = 8; // 1 plays about in real time, so that the play line can be watched
        bool ok = false;
    };
}

TEST (MatchesResults, ATransposeChoiceRestartsAPlayingPreviewAtThePitchTheRowShows)
{
    SineRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row();
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getTranspositionLabel(), "auto (off)");

    ASSERT_TRUE (clickIn (*row, "Play button"));
    ASSERT_TRUE (r.play ([&]
        { return row->getPlayState() == UiPlayState::playing; }));
    EXPECT_NEAR (r.playedFrequency(), 440.0, 5.0);

    ASSERT_TRUE (clickIn (*row, "pitchMenu"));
    auto* popup = row->getTransposePopup();
    ASSERT_NE (popup, nullptr);
    ASSERT_TRUE (clickIn (*popup, "TransposeOnOffButton")); // from off to on: the choices show
    ASSERT_TRUE (clickIn (*popup, "transpose+2"));
    EXPECT_EQ (row->getTranspositionLabel(), "+2: D / Bm");

    // The preview starts again, transposed, and its play line moves on.
    ASSERT_TRUE (r.waitForBuffers (2));
    EXPECT_EQ (row->getPlayState(), UiPlayState::playing);
    const auto before = row->getPlayProgress();
    ASSERT_TRUE (r.play ([&]
        { return row->getPlayProgress() != before; }));
    EXPECT_NEAR (r.playedFrequency(), 440.0 * std::pow (2.0, 2.0 / 12.0), 6.0);
}

TEST (MatchesResults, AClickIntoTheWaveformStartsAStoppedRowThereAndOnlyMovesAPlayingOne)
{
    SineRig r;
    ASSERT_TRUE (r.ok);
    r.rolling = false; // where to start counts while the host's transport stands
    r.blocksPerStep = 1;
    auto* row = r.row();
    ASSERT_NE (row, nullptr);

    const auto clickAt = [&] (float fraction)
    {
        const juce::Point<float> at { 86.0f + 278.0f * fraction, 45.0f };
        const auto now = juce::Time::getCurrentTime();
        row->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row, now, at, now, 1, false));
        drainMessageLoop();
        drainMessageLoop();
    };

    clickAt (0.5f);
    EXPECT_NE (row->getPlayState(), UiPlayState::stopped);
    ASSERT_TRUE (r.play ([&]
        { return row->getPlayState() == UiPlayState::playing && row->getPlayProgress() > 0.0f; }));
    EXPECT_NEAR (row->getPlayProgress(), 0.55f, 0.1f);

    const auto requests = r.rig.logged ("* Playback requested for L1");
    clickAt (0.25f);
    EXPECT_EQ (row->getPlayState(), UiPlayState::playing);
    EXPECT_EQ (r.rig.logged ("* Playback requested for L1"), requests); // no new preview
    ASSERT_TRUE (r.play ([&]
        { return row->getPlayProgress() < 0.35f; },
        nullptr,
        3000));
    EXPECT_NEAR (row->getPlayProgress(), 0.25f, 0.1f);
}

// A preview of an owned loop has its drag-out file made meanwhile, at the host's tempo and the
// row's shift; the drag that follows takes that file at once, without a job of its own.
TEST (MatchesResults, APreviewedOwnedLoopIsDraggedOutFromTheFileMadeMeanwhile)
{
    SineRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row();
    ASSERT_NE (row, nullptr);

    ASSERT_TRUE (clickIn (*row, "Play button"));
    ASSERT_TRUE (r.play ([&]
        { return r.rig.logged ("QlsSpeculativeDragOut: made ahead L1/Sine_120_0.wav") == 1; }));
    EXPECT_EQ (row->getPlayState(), UiPlayState::playing);
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillora/draggedFiles/L1/Sine_120_0.wav").existsAsFile());

    row->beginDragOut();
    EXPECT_FALSE (row->isPreparingDrag()) << "handed over inside the call";
    // No button is down in a test, so the row hands the file to no drag, and says so.
    EXPECT_EQ (r.rig.logged ("Drag-out file ready after the mouse button was released"), 1);
    EXPECT_EQ (r.rig.logged ("Async task added: Stretch L1"), 1);
}

//==============================================================================
namespace
{
    const char* const favouritesPath = "/api/v5/favourites";
    const char* const historyPath = "/api/v5/dragOutHistory";

    /** A page of `count` favourites, numbered from `first`, of `total` in all. */
    ScriptedReply page (int total, int first, int count)
    {
        std::string loops;
        for (int i = 0; i < count; ++i)
        {
            const auto n = std::to_string (first + i);
            loops += (i > 0 ? "," : "") + std::string (R"({"LoopId":"F)") + n + R"(","TrackTitle":"Favourite )" + n
                + R"(","Key":"Am","BeatsPerMinute":96,"Favourite":true,"Points":1,"WaveGraphData":)" + waveGraph (first + i) + "}";
        }
        return ScriptedReply::json (R"({"data":{"total":)" + std::to_string (total) + R"(,"index":)" + std::to_string (first - 1)
            + R"(,"loops":[)" + loops + "]}}");
    }

    /** A logged-in instance against a scripted service, its editor on a paged panel. */
    struct PagedRig
    {
        explicit PagedRig (PanelMode mode, bool withFilterSelected = false)
        {
            rig.logIn();
            rig.waitForFilterCriteria();
            if (withFilterSelected)
            {
                auto choices = rig.context().filterHolder().getChoices();
                choices.groups = { { "Mood", { "Dark" } } };
                rig.context().filterHolder().setChoices (choices);
            }
            rig.openEditor();
            rig.context().uiAccess().setPanelMode (mode);
            drainMessageLoop();
        }

        PaginatedFilterableResultsView* view() { return rig.panel<PaginatedFilterableResultsView>(); }

        /** Runs the poll timer's work until the page is shown. */
        bool settle()
        {
            auto* v = view();
            if (v == nullptr)
                return false;
            v->poll();
            return runMessageLoopUntil ([&]
                {
                    v->poll();
                    return v->hasLoaded(); },
                10000);
        }

        juce::Button* button (const juce::String& name) { return dynamic_cast<juce::Button*> (rig.find (name)); }

        EditorRig rig;
    };
}

TEST (PagedResults, PagesThroughSixtyOneFavourites)
{
    PagedRig r (PanelMode::favourites);
    r.rig.server.on ("GET", favouritesPath, page (61, 1, 30));
    r.rig.server.on ("GET", favouritesPath, page (61, 31, 30));
    r.rig.server.on ("GET", favouritesPath, page (61, 61, 1));

    ASSERT_TRUE (r.settle());
    auto* view = r.view();
    EXPECT_EQ (view->pageIndicatorText(), "1/3");
    ASSERT_NE (view->getModel(), nullptr);
    EXPECT_EQ (view->getModel()->getNumRows(), 30);
    EXPECT_FALSE (r.button ("Page Forward")->isEnabled());
    EXPECT_TRUE (r.button ("Page Back")->isEnabled());
    const auto shown = view->getModel()->getData();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (auto& m : shown->matches)
                if (m->graphState != 2)
                    return false;
            return true; },
        10000));
    view->getListBox().updateContent(); // the rows take their waveforms now rather than at their next poll
    r.rig.expectPicture ("favourites-page-1");

    ASSERT_TRUE (r.rig.click ("Page Back"));
    EXPECT_FALSE (view->hasLoaded()); // the spinner shows while the page loads
    ASSERT_TRUE (r.settle());
    EXPECT_EQ (view->pageIndicatorText(), "2/3");
    EXPECT_TRUE (r.button ("Page Forward")->isEnabled());

    ASSERT_TRUE (r.rig.click ("Page Back"));
    ASSERT_TRUE (r.settle());
    EXPECT_EQ (view->pageIndicatorText(), "3/3");
    EXPECT_EQ (view->getModel()->getNumRows(), 1);
    EXPECT_FALSE (r.button ("Page Back")->isEnabled());

    const auto requests = r.rig.server.requestsTo (favouritesPath);
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[1].body, "pageNo=2&perPage=30");
    EXPECT_EQ (requests[2].body, "pageNo=3&perPage=30");

    // Back to page 2.
    ASSERT_TRUE (r.rig.click ("Page Forward"));
    ASSERT_TRUE (r.settle());
    EXPECT_EQ (view->getPage(), 2);
}

TEST (PagedResults, AFullLastPageHasNoNextPage)
{
    PagedRig r (PanelMode::dragOutHistory);
    r.rig.server.on ("GET", historyPath, page (30, 1, 30));
    ASSERT_TRUE (r.settle());
    EXPECT_EQ (r.view()->pageIndicatorText(), "1/1");
    EXPECT_FALSE (r.button ("Page Back")->isEnabled());
    EXPECT_FALSE (r.button ("Page Forward")->isEnabled());
}

TEST (PagedResults, EmptyPagesSayWhy)
{
    struct Case
    {
        PanelMode mode;
        bool filterSelected;
        bool toggleOn;
        bool allFilteredOut;
        const char* picture;
    };
    const Case cases[] = {
        { PanelMode::favourites, false, false, false, "favourites-empty" },
        { PanelMode::dragOutHistory, false, false, false, "history-empty" },
        { PanelMode::favourites, true, true, true, "favourites-all-filtered-out" },
        { PanelMode::favourites, false, true, false, nullptr }, // the toggle is on, but nothing is selected
    };

    for (const auto& c : cases)
    {
        PagedRig r (c.mode, c.filterSelected);
        r.rig.server.on ("GET", c.mode == PanelMode::favourites ? favouritesPath : historyPath, page (0, 1, 0));
        auto& list = c.mode == PanelMode::favourites ? (QlsPagedList&) r.rig.context().favourites() : (QlsPagedList&) r.rig.context().dragHistory();
        list.setFiltered (c.toggleOn);

        ASSERT_TRUE (r.settle());
        EXPECT_EQ (r.view()->getTotal(), 0);
        EXPECT_EQ (r.view()->isAllFilteredOut(), c.allFilteredOut);
        EXPECT_TRUE (r.button ("btnRefresh")->isVisible());
        EXPECT_EQ (r.button ("btnToggleAPPLYFILTERS")->isVisible(), c.allFilteredOut);
        EXPECT_FALSE (r.button ("Page Back")->isVisible());
        EXPECT_FALSE (r.view()->getListBox().isVisible());
        if (c.picture != nullptr)
            r.rig.expectPicture (c.picture);
    }
}

TEST (PagedResults, TheFilterToggleReloadsOnlyWhenFiltersAreSelected)
{
    for (const auto selected : { false, true })
    {
        PagedRig r (PanelMode::favourites, selected);
        r.rig.server.on ("GET", favouritesPath, page (2, 1, 2));
        ASSERT_TRUE (r.settle());
        ASSERT_EQ (r.rig.server.requestsTo (favouritesPath).size(), 1u);

        ASSERT_TRUE (r.rig.click ("btnToggleAPPLYFILTERS"));
        EXPECT_TRUE (r.rig.context().favourites().isFiltered());
        if (! selected)
        {
            EXPECT_TRUE (r.view()->hasLoaded());
            EXPECT_EQ (r.rig.server.requestsTo (favouritesPath).size(), 1u);
            continue;
        }

        ASSERT_TRUE (r.settle());
        const auto requests = r.rig.server.requestsTo (favouritesPath);
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_NE (requests[1].body.find ("Dark"), std::string::npos) << requests[1].body;
    }
}
