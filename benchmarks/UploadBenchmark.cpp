// Preparing the upload of a capture (level, lengthening, Ogg Vorbis encoding at "128 kbps") on the
// match thread, reported as the share of the capture's duration it takes ("capture_percent").

#include "audio/QlsUploadFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
    /** 8 bars at 120 bpm (16 s) of a quiet two-chord pad with a kick, at 48 kHz: the level is
        raised and the audio is musical enough to keep the encoder honest. */
    juce::AudioBuffer<float> eightBarCapture (double sampleRate)
    {
        const auto samples = (int) (16.0 * sampleRate);
        juce::AudioBuffer<float> capture (2, (int) (120.0 * sampleRate)); // the recorder's buffer
        capture.clear();
        juce::Random noise (7);

        for (int i = 0; i < samples; ++i)
        {
            const auto t = i / sampleRate;
            const auto root = (int) (t / 4.0) % 2 == 0 ? 220.0 : 174.61;
            const auto beat = std::fmod (t, 0.5);
            const auto kick = std::exp (-beat * 30.0) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * beat);

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto pad = std::sin (juce::MathConstants<double>::twoPi * root * t + channel)
                    + 0.5 * std::sin (juce::MathConstants<double>::twoPi * root * 1.5 * t)
                    + 0.3 * std::sin (juce::MathConstants<double>::twoPi * root * 2.52 * t);
                capture.setSample (channel, i, (float) (0.08 * pad + 0.15 * kick + 0.01 * (noise.nextFloat() - 0.5f)));
            }
        }

        return capture;
    }

    /** Drops the log lines the writer emits. */
    struct SilentLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    void prepareUpload (benchmark::State& state)
    {
        constexpr double sampleRate = 48000.0;
        const auto capture = eightBarCapture (sampleRate);
        const auto recorded = (int) (16.0 * sampleRate);
        juce::TemporaryFile target (".ogg");
        SilentLogger silent;
        juce::Logger::setCurrentLogger (&silent);
        double seconds = 0.0;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();
            const auto upload = QlsUploadFile::prepare (capture, recorded, sampleRate);
            const bool written = QlsUploadFile::writeOgg (upload, sampleRate, target.getFile());
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            if (! written)
                state.SkipWithError ("the upload file could not be written");
        }

        juce::Logger::setCurrentLogger (nullptr);
        state.counters["capture_percent"] = 100.0 * seconds / (16.0 * (double) state.iterations());
        state.counters["file_kB"] = (double) target.getFile().getSize() / 1024.0;
    }
}

BENCHMARK (prepareUpload)->Unit (benchmark::kMillisecond)->MinTime (5.0);
