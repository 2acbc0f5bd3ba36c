// The time-stretcher on a 4-bar loop at 44.1 kHz, 90 -> 120 bpm and +2 semitones, for each
// setting. "rt_percent" is the processing time over the loop's duration; beside it, measured once
// per setting outside the timing: the pitch error of a 440 Hz sine in cents ("pitch_cents") and
// the largest level change at the loop point of a steady tone loop, first or last 10 ms against
// the middle ("seam_db"), the level of everything but the shifted tone ("tone_noise_db") and
// the worst smear before a drum hit against the hit ("preecho_db").
//
// "abortDuringStudy": a drag-out stretch of a 60-second loop abandoned at the first abort
// question; "abort_ms" is the time from the call to its return, which must not include a study
// of the whole loop.
//
// Settings: 0 = the preview setting, 1 = the drag-out setting, 2 = Rubber Band's R2
// engine offline with channels together, 3 = the drag-out setting without the circular padding
// (the loop stretched on its own), for comparison.

#include "audio/QlsTimeStretcher.h"
#include "support/AudioMeasure.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <chrono>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr double sourceBpm = 90.0;
    constexpr double targetBpm = 120.0;
    constexpr double semitones = 2.0;

    int optionsForSetting (int setting)
    {
        using RB = RubberBand::RubberBandStretcher;

        switch (setting)
        {
            case 0:
                return qls::stretch_detail::optionsFor (StretchQuality::preview);
            case 1:
            case 3:
                return qls::stretch_detail::optionsFor (StretchQuality::dragOut);
            default:
                return RB::OptionProcessOffline | RB::OptionEngineFaster | RB::OptionChannelsTogether | RB::OptionThreadingNever;
        }
    }

    std::unique_ptr<juce::AudioBuffer<float>> stretch (const juce::AudioBuffer<float>& loop, int setting)
    {
        const std::function<bool()> neverAbort = []
        { return false; };
        return qls::stretch_detail::stretchWithOptions (loop, sampleRate, sourceBpm, targetBpm, semitones, neverAbort,
            optionsForSetting (setting), setting != 3);
    }

    /** Drums and chords: the material loops are made of. */
    juce::AudioBuffer<float> makeLoop()
    {
        const auto beat = (int) (sampleRate * 60.0 / sourceBpm);
        auto loop = qls::test::makeChord (2, 16 * beat, sampleRate, 0.4f);
        const auto drums = qls::test::makeClicks (2, 16 * beat, beat / 2, 2000);

        for (int channel = 0; channel < 2; ++channel)
            loop.addFrom (channel, 0, drums, channel, 0, loop.getNumSamples());

        return loop;
    }

    double pitchErrorCents (int setting)
    {
        const auto sine = qls::test::makeSine (2, (int) sampleRate * 2, sampleRate, 440.0, 0.5f);
        const auto result = stretch (sine, setting);
        const auto expected = 440.0 * std::pow (2.0, semitones / 12.0);
        return 1200.0 * std::log2 (qls::test::zeroCrossingFrequency (*result, 0, sampleRate) / expected);
    }

    /** Level of everything but the shifted tone, over one second in the middle. */
    double toneNoiseDecibels (int setting)
    {
        const auto sine = qls::test::makeSine (2, (int) sampleRate * 2, sampleRate, 440.0, 0.5f);
        const auto result = stretch (sine, setting);
        const auto expected = 440.0 * std::pow (2.0, semitones / 12.0);
        const auto length = (int) sampleRate;
        return qls::test::toneResidualDecibels (*result, 0, sampleRate, expected, (result->getNumSamples() - length) / 2, length);
    }

    /** Smear before the hits of a drum loop: the level of the 10 ms before each hit (ending 2 ms
        before it, where the source is silent) under the level of the hit's first 10 ms. */
    double preEchoDecibels (int setting)
    {
        const auto beat = (int) (sampleRate * 60.0 / sourceBpm);
        const auto clicks = qls::test::makeClicks (2, 16 * beat, beat, 400);
        const auto result = stretch (clicks, setting);
        const auto window = (int) (0.01 * sampleRate);
        const auto gap = (int) (0.002 * sampleRate);
        auto worst = -200.0;

        for (int hit = 1; hit < 16; ++hit)
        {
            const auto onset = (int) std::round (hit * beat * sourceBpm / targetBpm);
            const auto before = qls::test::rmsDecibels (*result, 0, onset - gap - window, window);
            const auto after = qls::test::rmsDecibels (*result, 0, onset, window);
            worst = juce::jmax (worst, before - after);
        }

        return worst;
    }

    double seamDecibels (int setting)
    {
        const auto tone = qls::test::makeSine (2, (int) sampleRate * 4, sampleRate, 441.0, 0.5f);
        const auto result = stretch (tone, setting);
        const auto length = result->getNumSamples();
        const auto window = (int) (0.01 * sampleRate);
        const auto middle = qls::test::rmsDecibels (*result, 0, length / 2, window);
        const auto end = qls::test::rmsDecibels (*result, 0, length - window, window);
        const auto start = qls::test::rmsDecibels (*result, 0, 0, window);
        return juce::jmax (std::abs (end - middle), std::abs (start - middle));
    }

    void stretchLoop (benchmark::State& state)
    {
        const auto setting = (int) state.range (0);
        const auto loop = makeLoop();
        const auto loopSeconds = loop.getNumSamples() / sampleRate;
        double seconds = 0.0;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();
            auto result = stretch (loop, setting);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (result->getReadPointer (0));
        }

        state.counters["rt_percent"] = 100.0 * seconds / ((double) state.iterations() * loopSeconds);
        state.counters["pitch_cents"] = pitchErrorCents (setting);
        state.counters["seam_db"] = seamDecibels (setting);
        state.counters["tone_noise_db"] = toneNoiseDecibels (setting);
        state.counters["preecho_db"] = preEchoDecibels (setting);
    }

    void abortDuringStudy (benchmark::State& state)
    {
        const auto loop = qls::test::makeChord (2, (int) sampleRate * 60, sampleRate, 0.4f);
        const std::function<bool()> abortAtOnce = []
        { return true; };
        double seconds = 0.0;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();
            auto result = qls::stretch_detail::stretchWithOptions (loop, sampleRate, sourceBpm, targetBpm, semitones, abortAtOnce,
                optionsForSetting (1));
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (result.get());
        }

        state.counters["abort_ms"] = 1000.0 * seconds / (double) state.iterations();
    }
}

BENCHMARK (abortDuringStudy)->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (stretchLoop)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Iterations (3)->Unit (benchmark::kMillisecond);
