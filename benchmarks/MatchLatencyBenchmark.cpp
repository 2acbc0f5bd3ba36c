// The wait after the last bar: from the block that ends a capture to the matches being published
// ("resultsReady"). The capture goes through the block callback in real time, as a host plays it,
// with the message loop running; the match goes over loopback to the local service, as a
// subscriber's would. Reports the median and the worst of the runs beside Google Benchmark's mean.

#include "plugin/QlsProcessor.h"
#include "support/LocalService.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr const char* subscriber = "subscriber@quillora.local";

    struct FixedPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    /** One bar of a chord (root, third, fifth, with a few harmonics) over a short kick on each
        beat: music with a key and a pulse, as the service expects to hear. */
    juce::AudioBuffer<float> makeBar (double bpm, double rootHz, bool minor)
    {
        const auto length = (int) (sampleRate * 60.0 / bpm * 4.0);
        juce::AudioBuffer<float> bar (2, length);
        const double ratios[] = { 1.0, minor ? 1.189207 : 1.259921, 1.498307 };

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            double v = 0.0;
            for (auto ratio : ratios)
                for (int h = 1; h <= 3; ++h)
                    v += std::sin (juce::MathConstants<double>::twoPi * rootHz * ratio * h * t) * 0.08 / h;

            const auto beatT = std::fmod (t, 60.0 / bpm);
            v += std::sin (juce::MathConstants<double>::twoPi * 55.0 * beatT) * std::exp (-beatT * 30.0) * 0.4;

            for (int ch = 0; ch < 2; ++ch)
                bar.setSample (ch, i, (float) v);
        }
        return bar;
    }

    /** The argument is the host tempo: at 120 bpm four bars last eight seconds, the upload's
        minimum; faster, the upload repeats the capture. */
    void captureToResults (benchmark::State& state)
    {
        const auto bpm = (double) state.range (0);
        if (! qls::test::LocalService::isAvailable())
        {
            state.SkipWithError ("this build has no local Quillora service");
            return;
        }

        const qls::test::TempHome home;
        qls::test::LocalService service;
        QlsProcessor processor;
        auto& context = processor.getContext();
        context.updateDetector().shutDown();
        context.settings().setEnvironment (QlsSettings::Environment::development);
        context.settings().setValue ("devApiBase", service.apiBase());
        context.settings().setValue ("devWebBase", service.webBase());

        context.userControl().beginLoginWithNewCredentials (subscriber, service.password (subscriber), false);
        if (! qls::test::runMessageLoopUntil ([&context]
                { return context.userControl().isLoggedIn(); },
                20000))
        {
            state.SkipWithError ("could not log in to the local service");
            return;
        }

        const juce::AudioBuffer<float> bars[] = { makeBar (bpm, 261.63, false), makeBar (bpm, 220.0, true), makeBar (bpm, 174.61, false), makeBar (bpm, 196.0, false) };
        const auto barLength = bars[0].getNumSamples();

        FixedPlayHead playHead;
        playHead.info.setBpm (bpm);
        playHead.info.setIsPlaying (true);
        playHead.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& recorder = context.recorder();
        auto& matcher = context.matcher();
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::int64 position = 0;
        std::vector<double> waits;

        for (auto _ : state)
        {
            if (! qls::test::runMessageLoopUntil ([&recorder]
                    { return recorder.getState() == RecorderState::ready; },
                    5000))
            {
                state.SkipWithError ("the recorder did not become ready");
                return;
            }

            recorder.waitForInput();
            const auto started = std::chrono::steady_clock::now();
            const auto startPosition = position;

            auto captureEnded = started;

            for (;;)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto at = position + i;
                        block.setSample (ch, i, bars[(at / barLength) % 4].getSample (ch, (int) (at % barLength)));
                    }

                playHead.info.setPpqPosition ((double) position / sampleRate * bpm / 60.0);
                processor.processBlock (block, midi);
                position += blockSize;

                if (recorder.getState() == RecorderState::finished)
                {
                    captureEnded = std::chrono::steady_clock::now();
                    break;
                }

                // In real time, with the message loop running as in a host: what happens while
                // the bars are being captured is part of what is measured.
                const auto due = started + std::chrono::duration<double> ((double) (position - startPosition) / sampleRate);
                qls::test::runMessageLoopUntil ([due]
                    { return std::chrono::steady_clock::now() >= due; },
                    1000);
            }

            qls::test::runMessageLoopUntil ([&matcher]
                { return matcher.getState() == MatchState::resultsReady || matcher.getState() == MatchState::failed; },
                30000);
            const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - captureEnded;

            if (matcher.getState() != MatchState::resultsReady)
            {
                state.SkipWithError (("no matches: " + matcher.getErrorMessage()).toRawUTF8());
                return;
            }

            state.SetIterationTime (waited.count());
            waits.push_back (waited.count() * 1000.0);
        }

        std::sort (waits.begin(), waits.end());
        state.counters["median_ms"] = waits[waits.size() / 2];
        state.counters["max_ms"] = waits.back();
    }
}

// Each run captures four bars in real time: eight runs take about a minute and a half a tempo.
BENCHMARK (captureToResults)->Arg (120)->Arg (128)->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);
