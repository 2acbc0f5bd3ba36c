// The editor's costs on the message thread: opening it (construction, first layout and the first
// paint of the recording panel), a full repaint of the main window with each panel in the
// software renderer at 1x and 2x, one step of a colour animation with the repaint it causes, and
// one result row.

#include "matching/QlsGraphGenerator.h"
#include "plugin/QlsProcessor.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestEnvironment.h"
#include "support/TestLogin.h"
#include "ui/QlsEditor.h"
#include "ui/RecordingView.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"

#include <benchmark/benchmark.h>

namespace
{
    /** A logged-in instance whose editor opens on the recording panel. */
    struct EditorBenchRig
    {
        // Fixes the state each run starts from: the update detector is shut down before the test
        // login, and both are done before an editor can be opened.
        EditorBenchRig()
        {
            processor.getContext().updateDetector().shutDown();

            qls::test::completeTestLogin (processor.getContext().userControl());
        }

        // createEditor() returns a raw pointer, so ownership passes to the caller here. The
        // static_cast is unchecked and relies on the processor creating a QlsEditor. Destroy the
        // editor before the rig; a local declared after the rig does so by itself.
        std::unique_ptr<QlsEditor> open() { return std::unique_ptr<QlsEditor> (static_cast<QlsEditor*> (processor.createEditor())); }

        // Must stay above the processor: members are built in order and destroyed in reverse, so
        // the temporary home exists for the processor's whole life.
        const qls::test::TempHome home;
        QlsProcessor processor;
    };

    // Paints the component and its children synchronously, without a window or the message loop.
    // The transform enlarges the drawing, so the caller must size the image for the same scale.
    // The image is not cleared between calls; each paint goes over the last one.
    void paintInto (juce::Image& image, juce::Component& c, float scale)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, true);
    }

    void editorOpen (benchmark::State& state)
    {
        EditorBenchRig rig;
        juce::Image image (juce::Image::ARGB, 414, 736, true);

        for (auto _ : state)
        {
            auto editor = rig.open();
            paintInto (image, editor->getMainUI(), 1.0f);
            // Reading a pixel gives the painted result a use, so the work cannot be optimised
            // away.
            benchmark::DoNotOptimize (image.getPixelAt (200, 300));

            // Teardown stays out of the figure. Draining the loop here also keeps messages left by
            // the closed editor from being handled in the next timed opening.
            state.PauseTiming();
            editor.reset();
            qls::test::drainMessageLoop();
            state.ResumeTiming();
        }
    }

    void fullRepaint (benchmark::State& state)
    {
        const auto mode = (qls::PanelMode) state.range (0);
        const auto scale = (float) state.range (1);
        EditorBenchRig rig;
        auto editor = rig.open();
        // The panel is switched before the loop, so the figure holds repaints only, not the
        // building of the panel.
        editor->getMainUI().setPanelMode (mode);
        // At scale 2 this is 828 x 1472 pixels, four times the area of scale 1.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (414 * scale), juce::roundToInt (736 * scale), true);

        for (auto _ : state)
        {
            paintInto (image, editor->getMainUI(), scale);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }

        state.SetLabel ((juce::String ("mode ") + juce::String ((int) mode) + " at " + juce::String ((int) scale) + "x").toStdString());
    }

    void colourAnimationTick (benchmark::State& state)
    {
        EditorBenchRig rig;
        auto editor = rig.open();
        auto& manager = editor->getMainUI().getColourSchemeManager();
        const SchemeColours dark, light { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF007F6A };
        juce::Image image (juce::Image::ARGB, 414, 736, true);
        bool towardsLight = true;

        for (auto _ : state)
        {
            // An animation ends after some number of steps, so the next one starts at once in the
            // opposite direction. Every iteration thus has a step to take; starting an animation
            // is part of the timed work.
            if (! manager.isAnimating())
            {
                manager.animateTo (towardsLight ? light : dark);
                towardsLight = ! towardsLight;
            }

            // The message loop does not run inside this benchmark's loop, so the animation is
            // advanced by hand, one step per repaint.
            manager.step();
            paintInto (image, editor->getMainUI(), 1.0f);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }
    }
}

namespace
{
    /** A repaint of the main window while a capture runs: the progress arc and the three band
        circles of the recording panel over the chrome. */
    void recordingRepaintDuringCapture (benchmark::State& state)
    {
        EditorBenchRig rig;
        qls::test::ScriptedPlayHead playHead;
        rig.processor.setPlayHead (&playHead);
        rig.processor.prepareToPlay (48000.0, 512);
        auto editor = rig.open();
        auto* view = dynamic_cast<RecordingView*> (editor->getMainUI().getPanel());
        if (view == nullptr)
        {
            state.SkipWithError ("the editor did not open on the recording panel");
            return;
        }

        // Arms the recorder before the first block, so that the tone below can start the capture.
        rig.processor.getContext().recorder().waitForInput();
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        auto ppq = 0.0;
        // A second and a half of a tone from a bar line: the capture runs and its meters move.
        for (int b = 0; b < 140; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.setSample (ch, i, 0.5f * std::sin (0.0288f * (float) (b * 512 + i)));
            // The position is that of the block's first sample, so it is set before processBlock
            // and advanced after it.
            playHead.set (120.0, ppq, true);
            rig.processor.processBlock (block, midi);
            // 120 bpm is 2 quarter notes a second, so a block advances the position by about
            // 0.0213.
            ppq += 512.0 / 48000.0 * 2.0;
        }
        // The view is polled by hand, as no message loop has run since the blocks were processed.
        // Without a running capture the benchmark would time a different picture, hence the check
        // that follows.
        view->poll();
        if (view->getAnimationMode() != RecordingView::progress)
        {
            state.SkipWithError ("no capture running");
            return;
        }

        juce::Image image (juce::Image::ARGB, 414, 736, true);
        for (auto _ : state)
        {
            paintInto (image, editor->getMainUI(), 1.0f);
            benchmark::DoNotOptimize (image.getPixelAt (200, 300));
        }

        rig.processor.getContext().recorder().cancelCapture();
        // The play head is declared after the rig and so destroyed first; the processor must let
        // go of its pointer before that.
        rig.processor.setPlayHead (nullptr);
    }
}

BENCHMARK (editorOpen)->Unit (benchmark::kMillisecond)->Iterations (30)->Repetitions (3)->ReportAggregatesOnly (true);
// Nine panel modes at two scales: 18 separate runs.
BENCHMARK (fullRepaint)->Unit (benchmark::kMillisecond)->ArgsProduct ({ { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 1, 2 } });
BENCHMARK (colourAnimationTick)->Unit (benchmark::kMillisecond);
BENCHMARK (recordingRepaintDuringCapture)->Unit (benchmark::kMillisecond);

namespace
{
    /** One result row painted into an image of its own size: its background, texts, buttons and
        the prepared waveform image (nothing is computed while painting). */
    void resultRowPaint (benchmark::State& state)
    {
        const auto scale = (float) state.range (0);
        EditorBenchRig rig;
        auto editor = rig.open();
        auto& context = rig.processor.getContext();

        auto data = std::make_shared<QlsMatchData>();
        for (int i = 0; i < 3; ++i)
        {
            auto match = std::make_unique<QlsMatch>();
            match->loopId = "L" + juce::String (i);
            match->trackTitle = "Velvet Keys " + juce::String (i);
            match->key = "C#m";
            match->bpm = 120.0;
            match->shiftValid = true;
            match->initialShift = match->currentShift = 2.0;
            // 400 points between 0 and 1, a little over six periods of a sine.
            for (int k = 0; k < 400; ++k)
                match->waveGraph.push_back (0.5f + 0.5f * std::sin ((float) k * 0.1f));
            data->matches.push_back (std::move (match));
        }

        QlsAsync pool;
        QlsGraphGenerator::generateMatchWaveforms (pool, data);
        // The waveforms are made on the pool, so the message loop runs until the first match, the
        // only one painted, is done. After 10 s the wait gives up, and the graphState check below
        // catches that.
        qls::test::runMessageLoopUntil ([&]
            { return data->matches[0]->graphState == 2; },
            10000);

        ResultsView view (context, editor->getMainUI().getColourScheme());
        view.setSize (414, 600);
        view.setData (data);
        auto* row = view.getModel() != nullptr ? view.getModel()->getRowComponent (0) : nullptr;
        if (row == nullptr || data->matches[0]->graphState != 2)
        {
            state.SkipWithError ("no row with a waveform");
            pool.shutdown();
            return;
        }

        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) row->getWidth() * scale), juce::roundToInt ((float) row->getHeight() * scale), true);
        for (auto _ : state)
        {
            paintInto (image, *row, scale);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }

        state.SetLabel ((juce::String ((int) scale) + "x").toStdString());
        // The view drops the matches first, then the pool is shut down while both still exist.
        view.setData (nullptr);
        pool.shutdown();
    }
}

BENCHMARK (resultRowPaint)->Unit (benchmark::kMicrosecond)->Arg (1)->Arg (2);
