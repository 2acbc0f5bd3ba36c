// Preview playback. "rt_percent" is processing time over the audio's duration:
//
// previewPreparation: a cached 4-bar loop at 90 bpm and 44.1 kHz (argument 0: WAV, 1: Ogg
//   Vorbis) to a buffer ready to play: decode, change the rate to 48 kHz, stretch to 120 bpm with
//   +2 semitones, normalise (the worker's steps, without the download), over the loop's duration.
//   Beside it, measured once outside the timing: the level of the image of a 10 kHz tone after the
//   rate change from 44.1 to 48 kHz (at 13.9 kHz, under the tone; "alias_db"), and the same for
//   a Catmull-Rom interpolator ("catmull_rom_alias_db"), the resampler the stretcher replaces.
// previewFirstSound: from requestPreview of a 4-bar loop (as above, Ogg Vorbis) to the first block
//   out of processBlock that is not silent, the host playing at 120 bpm in 64-sample blocks paced
//   in real time; argument 0: the loop is in the sample store, 1: it is fetched from a server on
//   loopback (a new loop each click, so it is downloaded and decoded each time); 2: in the sample
//   store but not yet decoded in memory (as a row the prefetch has not reached). Each click waits
//   until the preview is stretched to its end before the next, so the CPU time of all work off
//   the audio thread for twenty such clicks ("background_cpu_ms_per_20") covers every
//   preparation whole.
// continuePlayback: mixing one block of a playing 2-bar preview into the host's block, per 64-
//   and 512-sample block, over the block's duration.

#include "audio/QlsPlaybackProcessorThread.h"
#include "audio/QlsTimeStretcher.h"
#include "plugin/QlsProcessor.h"
#include "support/AudioMeasure.h"

#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include <chrono>
#include <complex>

namespace
{
    constexpr double fileRate = 44100.0;
    constexpr double hostRate = 48000.0;
    constexpr double sourceBpm = 90.0;
    constexpr double targetBpm = 120.0;

    /** Drums and chords, 4 bars at 90 bpm. */
    juce::AudioBuffer<float> makeLoop()
    {
        const auto beat = (int) (fileRate * 60.0 / sourceBpm);
        auto loop = qls::test::makeChord (2, 16 * beat, fileRate, 0.4f);
        const auto drums = qls::test::makeClicks (2, 16 * beat, beat / 2, 2000);

        for (int channel = 0; channel < 2; ++channel)
            loop.addFrom (channel, 0, drums, channel, 0, loop.getNumSamples());

        return loop;
    }

    juce::File writeLoop (const juce::File& folder, bool ogg)
    {
        const auto loop = makeLoop();
        const auto file = folder.getChildFile (ogg ? "loop.ogg" : "loop.wav");
        std::unique_ptr<juce::AudioFormat> format;

        if (ogg)
            format = std::make_unique<juce::OggVorbisAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), fileRate, 2, 16, {}, ogg ? 5 : 0));

        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
        }

        return file;
    }

    /** Level of `frequency` in a stretch of one channel, Hann-windowed, in dB under full scale. */
    double levelAt (const juce::AudioBuffer<float>& buffer, double rate, double frequency, int start, int length)
    {
        std::complex<double> sum;
        double windowSum = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
            const auto phase = -2.0 * juce::MathConstants<double>::pi * frequency * i / rate;
            sum += w * (double) buffer.getSample (0, start + i) * std::polar (1.0, phase);
            windowSum += w;
        }

        return 20.0 * std::log10 (juce::jmax (1e-12, 2.0 * std::abs (sum) / windowSum));
    }

    /** Image of a 10 kHz tone at 44.1 kHz played at 48 kHz: 48 - (44.1 - 10) = 13.9 kHz. */
    constexpr double tone = 10000.0;
    constexpr double image = hostRate - (fileRate - tone);

    double imageUnderTone (const juce::AudioBuffer<float>& result)
    {
        const auto length = (int) hostRate;
        const auto start = (result.getNumSamples() - length) / 2;
        return levelAt (result, hostRate, image, start, length) - levelAt (result, hostRate, tone, start, length);
    }

    double stretcherAliasDecibels()
    {
        const auto sine = qls::test::makeSine (2, (int) fileRate * 4, fileRate, tone, 0.5f);
        const auto outputLength = (int) std::ceil (sine.getNumSamples() / fileRate * hostRate);
        const auto result = stretchBufferToRate (
            sine, fileRate, hostRate, outputLength, 120.0, 120.0, 0.0, []
            { return false; },
            StretchQuality::preview);
        return imageUnderTone (*result);
    }

    double catmullRomAliasDecibels()
    {
        const auto sine = qls::test::makeSine (1, (int) fileRate * 4, fileRate, tone, 0.5f);
        // A little short of the whole, so that the interpolator never reads past the input.
        juce::AudioBuffer<float> result (1, (int) (sine.getNumSamples() / fileRate * hostRate) - 16);
        juce::CatmullRomInterpolator interpolator;
        interpolator.process (fileRate / hostRate, sine.getReadPointer (0), result.getWritePointer (0), result.getNumSamples());
        return imageUnderTone (result);
    }

    /** Keeps the worker's log lines out of the benchmark's report. */
    struct QuietLogger : public juce::Logger
    {
        QuietLogger() { juce::Logger::setCurrentLogger (this); }
        ~QuietLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String&) override {}
    };

    void previewPreparation (benchmark::State& state)
    {
        const QuietLogger quiet;
        const juce::TemporaryFile folder;
        folder.getFile().createDirectory();
        const auto file = writeLoop (folder.getFile(), state.range (0) == 1);

        PlaybackRequest request;
        request.loopId = "benchmark";
        request.sourceBpm = sourceBpm;
        request.targetBpm = targetBpm;
        request.semitones = 2.0;

        const std::function<bool()> never = []
        { return false; };
        const auto loopSeconds = 16 * 60.0 / sourceBpm;
        double seconds = 0.0;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();
            auto result = QlsPlaybackProcessorThread::prepareBuffer (file, request, hostRate, true, never, never);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            if (result == nullptr)
            {
                state.SkipWithError ("no buffer");
                break;
            }

            benchmark::DoNotOptimize (result->getReadPointer (0));
        }

        folder.getFile().deleteRecursively();
        state.counters["rt_percent"] = 100.0 * seconds / ((double) state.iterations() * loopSeconds);
        state.counters["alias_db"] = stretcherAliasDecibels();
        state.counters["catmull_rom_alias_db"] = catmullRomAliasDecibels();
    }
}

BENCHMARK (previewPreparation)->Arg (0)->Arg (1)->Iterations (5)->Unit (benchmark::kMillisecond);

namespace
{
    struct FixedPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    void continuePlayback (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        QlsProcessor processor;
        FixedPlayHead playHead;
        playHead.info.setBpm (120.0);
        playHead.info.setIsPlaying (true);
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (hostRate, blockSize);

        auto& playback = processor.getContext().playback();
        auto loop = std::make_unique<juce::AudioBuffer<float>> (qls::test::makeChord (2, 8 * 24000, hostRate, 0.4f));
        playback.sendBufferToPlayback (std::move (loop), false);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock (buffer, midi);

        if (playback.getState() != PlaybackState::playing)
        {
            state.SkipWithError ("the preview does not play");
            return;
        }

        double ppq = 0.0;
        double seconds = 0.0;

        for (auto _ : state)
        {
            // The block callback reads the play head; only the mixing is timed.
            playHead.info.setPpqPosition (ppq);
            buffer.clear();
            processor.processBlock (buffer, midi);
            ppq += blockSize / hostRate * 2.0;

            const auto started = std::chrono::steady_clock::now();
            processor.getPreview().continuePlayback (buffer, false);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["rt_percent"] = 100.0 * seconds / ((double) state.iterations() * blockSize / hostRate);
    }
}

BENCHMARK (continuePlayback)->Arg (64)->Arg (512);

namespace
{
    double cpuSeconds (int who)
    {
        rusage usage {};
        getrusage (who, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    void previewFirstSound (benchmark::State& state)
    {
        const bool cached = state.range (0) != 1;
        const bool decodedBefore = state.range (0) == 0;
        const qls::test::TempHome home;
        const QuietLogger quiet;
        const juce::TemporaryFile folder;
        folder.getFile().createDirectory();
        juce::MemoryBlock ogg;
        writeLoop (folder.getFile(), true).loadFileAsData (ogg);

        qls::test::LoopbackServer server;
        const std::string body ((const char*) ogg.getData(), ogg.getSize());

        constexpr int blockSize = 64;
        QlsProcessor processor;
        FixedPlayHead playHead;
        playHead.info.setBpm (120.0);
        playHead.info.setIsPlaying (true);
        playHead.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (hostRate, blockSize);
        processor.getContext().settings().setValue ("playVolume", 0.0);
        auto& playback = processor.getContext().playback();

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double ppq = 0.0;
        auto block = [&]
        {
            playHead.info.setPpqPosition (ppq);
            buffer.clear();
            processor.processBlock (buffer, midi);
            ppq += blockSize / hostRate * 2.0;
            return buffer.getMagnitude (0, blockSize) > 0.0f;
        };

        // Blocks in real time, the message loop run between them, until `done` or 20 s.
        auto playUntil = [&] (const std::function<bool (bool sounding)>& done)
        {
            const auto period = std::chrono::duration<double> (blockSize / hostRate);
            auto next = std::chrono::steady_clock::now();
            const auto deadline = next + std::chrono::seconds (20);

            while (std::chrono::steady_clock::now() < deadline)
            {
                if (done (block()))
                    return true;

                qls::test::drainMessageLoop();
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }

            return false;
        };

        auto settled = [&]
        { return playback.getState() == PlaybackState::playing && ! playback.isBufferPending() && playback.isCurrentBufferComplete(); };

        int index = 0;
        auto ask = [&]
        {
            const auto id = cached ? juce::String ("BENCH") : "BENCH-" + juce::String (index);
            const std::string path = "/audio/" + id.toStdString();
            server.on ("GET", path, qls::test::ScriptedReply::text (body, 200, "application/octet-stream"));
            ++index;
            playback.requestPreview (id, server.baseUrl() + juce::String (path).substring (1), sourceBpm, false, 2.0, {}, {});
        };

        // The cached loop is fetched once beforehand, as an earlier click would have.
        if (cached)
        {
            ask();
            playUntil ([&] (bool)
                { return settled(); });
        }

        const auto cpuBefore = cpuSeconds (RUSAGE_SELF) - cpuSeconds (RUSAGE_THREAD);
        double total = 0.0;

        for (auto _ : state)
        {
            playback.stopPreview();
            playUntil ([&] (bool)
                { return playback.getState() == PlaybackState::idle && ! playback.isBufferPending(); });

            if (! decodedBefore)
                playback.decodedLoops().clear();

            const auto started = std::chrono::steady_clock::now();
            ask();

            if (! playUntil ([] (bool sounding)
                    { return sounding; }))
            {
                state.SkipWithError ("the preview never sounded");
                break;
            }

            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            state.SetIterationTime (seconds);
            total += seconds;

            // Listened to until the preparation is over, so that its whole cost is counted.
            playUntil ([&] (bool)
                { return settled(); });
        }

        const auto clicks = (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
        state.counters["first_sound_ms"] = 1000.0 * total / clicks;
        state.counters["background_cpu_ms_per_20"] = 1000.0 * (cpuSeconds (RUSAGE_SELF) - cpuSeconds (RUSAGE_THREAD) - cpuBefore) / clicks * 20.0;

        playback.stopPreview();
        qls::test::drainMessageLoop();
    }
}

BENCHMARK (previewFirstSound)->Arg (0)->Arg (1)->Arg (2)->Iterations (20)->UseManualTime()->Unit (benchmark::kMillisecond);
