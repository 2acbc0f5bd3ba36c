// The block callback in pass-through, reported as the share of the block's real-time duration it
// takes ("rt_percent"): the number that matters to a host, whatever the machine's speed.

#include "plugin/QlsProcessor.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
    constexpr double sampleRate = 48000.0;

    struct FixedPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    /** A prepared processor on a playing 120 bpm transport, and a block of noise to feed it. */
    struct BlockRig
    {
        BlockRig (int size, juce::int64 seed)
            : blockSize (size),
              buffer (2, size)
        {
            playHead.info.setBpm (120.0);
            playHead.info.setIsPlaying (true);
            processor.setPlayHead (&playHead);
            processor.prepareToPlay (sampleRate, blockSize);

            juce::Random random (seed);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        }

        /** One block at the transport's next position. */
        void process()
        {
            playHead.info.setPpqPosition (ppq);
            processor.processBlock (buffer, midi);
            ppq += blockSize / sampleRate * 2.0;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const int blockSize;
        QlsProcessor processor;
        FixedPlayHead playHead;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        double ppq = 0.0;
    };

    void passThrough (benchmark::State& state)
    {
        BlockRig rig ((int) state.range (0), 1);
        const auto started = std::chrono::steady_clock::now();

        for (auto _ : state)
            rig.process();

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        const auto audioSeconds = (double) state.iterations() * rig.blockSize / sampleRate;
        state.counters["rt_percent"] = 100.0 * elapsed.count() / audioSeconds;
    }
}

BENCHMARK (passThrough)->Arg (64)->Arg (512);

namespace
{
    /** The block callback while a capture runs: copy, three-band metering, state checks. */
    void capturing (benchmark::State& state)
    {
        // Finished captures go to the matcher, whose worker writes an upload file: into a
        // temporary home, not the user's Documents.
        const qls::test::TempHome home;
        BlockRig rig ((int) state.range (0), 2);
        auto& recorder = rig.processor.getContext().recorder();
        auto& matcher = rig.processor.getContext().matcher();
        double seconds = 0.0;

        for (auto _ : state)
        {
            if (recorder.getState() != RecorderState::armed && recorder.getState() != RecorderState::recording)
            {
                // A finished capture is handed over, its match stopped, and a new capture armed,
                // outside the measurement.
                while (recorder.getState() != RecorderState::ready)
                    recorder.handOver();
                matcher.discardWorkerAndIdle();
                recorder.waitForInput();
            }

            const auto started = std::chrono::steady_clock::now();
            rig.process();
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        }

        const auto audioSeconds = (double) state.iterations() * rig.blockSize / sampleRate;
        state.counters["rt_percent"] = 100.0 * seconds / audioSeconds;
    }
}

BENCHMARK (capturing)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ::benchmark::Initialize (&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
