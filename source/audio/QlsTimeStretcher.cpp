#include "QlsTimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace
{
    using RubberBand::RubberBandStretcher;

    // Output frames per processing call and per retrieval: the abort question comes at least this
    // often, so a caller can stop a long stretch within one small step.
    constexpr int framesPerStep = 1024;

    enum FactorError
    {
        notFinite = 1,
        notKept = 2
    };

    void logLine (const juce::String& text) { juce::Logger::writeToLog (text); }

    //==============================================================================
    /** The loop with its own tail before it and its own head after it, non-finite samples zeroed.

        Stretched on its own, a loop fades in and out over the length of the stretcher's window (a
        dip of 5-10 dB at each end). Stretching it with its neighbours in place and cutting the
        middle out keeps the loop point as seamless as the rest of the loop.
    */
    juce::AudioBuffer<float> circularlyPadded (const juce::AudioBuffer<float>& input, int padding, int start = 0)
    {
        const auto length = input.getNumSamples();
        juce::AudioBuffer<float> padded (input.getNumChannels(), length + 2 * padding);

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
        {
            const auto* source = input.getReadPointer (channel);
            auto* destination = padded.getWritePointer (channel);

            // Starting padding samples before `start`, wrapped into the loop.
            auto readIndex = ((start - padding) % length + length) % length;

            for (int i = 0; i < padded.getNumSamples(); ++i)
            {
                const auto sample = source[readIndex];
                destination[i] = std::isfinite (sample) ? sample : 0.0f;

                if (++readIndex == length)
                    readIndex = 0;
            }
        }

        return padded;
    }

    /** Input samples of neighbouring audio that put the loop point well inside the stretcher's
        steady state, on both the input and the output side. */
    int paddingFor (double sampleRate, double timeRatio)
    {
        // R3's longest analysis window is about 90 ms at these rates; twice that is steady.
        const auto settleSeconds = 0.2;
        return (int) std::ceil (settleSeconds * sampleRate * juce::jmax (1.0, 1.0 / timeRatio));
    }

    //==============================================================================
    /** Copies what the stretcher has ready into `output`, skipping the first `skip` frames of the
        whole stretch; stops once `output` is full. Returns false when asked to abort. */
    class OutputCollector
    {
    public:
        OutputCollector (juce::AudioBuffer<float>& destination, int framesToSkip, const std::function<void (int)>& framesReady)
            : output (destination),
              skip (framesToSkip),
              published (framesReady),
              scratch (destination.getNumChannels(), framesPerStep)
        {
        }

        bool drain (RubberBandStretcher& stretcher, const std::function<bool()>& shouldAbort)
        {
            while (! isFull())
            {
                const auto available = stretcher.available();

                if (available <= 0)
                    return true;

                const auto wanted = juce::jmin (available, framesPerStep);
                const auto got = (int) stretcher.retrieve (scratch.getArrayOfWritePointers(), (size_t) wanted);
                take (got);

                if (shouldAbort())
                    return false;

                if (got == 0)
                    return true;
            }

            return true;
        }

        bool isFull() const noexcept { return written == output.getNumSamples(); }

        /** Fills the last few frames the stretcher may leave out by rounding its output length with
            silence. A larger shortfall is a fault: silence there would be heard as a gap at the
            loop point, so it is logged and false is returned. */
        bool finish()
        {
            const auto missing = output.getNumSamples() - written;

            if (missing > maxRoundingFrames)
            {
                logLine ("Time-stretch delivered " + juce::String (written) + " of " + juce::String (output.getNumSamples())
                    + " frames; the loop is not shortened with silence.");
                return false;
            }

            output.clear (written, missing);
            written += missing;
            publish();
            return true;
        }

        /** The most frames of silence that may stand in for what the stretcher leaves out: its
            output length is the input length times the ratio, rounded, which can fall short of
            the length wanted (rounded up) by a frame or two. */
        static constexpr int maxRoundingFrames = 4;

    private:
        void take (int frames)
        {
            auto offset = 0;

            if (skip > 0)
            {
                offset = juce::jmin (skip, frames);
                skip -= offset;
            }

            const auto count = juce::jmin (frames - offset, output.getNumSamples() - written);

            for (int channel = 0; count > 0 && channel < output.getNumChannels(); ++channel)
                output.copyFrom (channel, written, scratch, channel, offset, count);

            written += juce::jmax (0, count);

            if (count > 0)
                publish();
        }

        void publish()
        {
            if (published)
                published (written);
        }

        juce::AudioBuffer<float>& output;
        int skip;
        const std::function<void (int)>& published;
        int written = 0;
        juce::AudioBuffer<float> scratch;
    };

    /** Sets both factors, checking that the stretcher keeps them; logs and returns false if not. */
    bool setFactors (RubberBandStretcher& stretcher, double timeRatio, double pitch)
    {
        if (! std::isfinite (timeRatio) || timeRatio <= 0.0)
        {
            logLine ("failed RubberBandStretcher::setTimeRatio(). Error Code " + juce::String ((int) notFinite));
            return false;
        }

        if (! std::isfinite (pitch) || pitch <= 0.0)
        {
            logLine ("failed RubberBandStretcher::setPitchScale(). Error Code " + juce::String ((int) notFinite));
            return false;
        }

        stretcher.setTimeRatio (timeRatio);
        stretcher.setPitchScale (pitch);

        if (stretcher.getTimeRatio() != timeRatio)
        {
            logLine ("failed RubberBandStretcher::setTimeRatio(). Error Code " + juce::String ((int) notKept));
            return false;
        }

        // Rubber Band does not quantize the pitch; the check stays for the day it does.
        const auto used = stretcher.getPitchScale();

        if (std::abs (used - pitch) > 0.01)
            logLine ("Pitch quantization outside expected bounds. Original pitch: " + juce::String (pitch)
                + " Quantized pitch: " + juce::String (used));

        return true;
    }
}

//==============================================================================
namespace qls::stretch_detail
{
    int optionsFor (StretchQuality quality)
    {
        // R3 keeps pure tones at their exact pitch (R2 is about 22 cents flat at +2 semitones and
        // leaves little of a pure tone's purity). Channels together keep the stereo image of
        // drum loops steady. One thread: the callers are already worker threads on machines that
        // also run a DAW. The short window smears drum hits over a few milliseconds (about as
        // much as R2 does) but is what keeps a preview within a few percent of real time; the
        // figures are in the stretch benchmark.
        const auto common = RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionChannelsTogether
            | RubberBandStretcher::OptionThreadingNever;

        // A preview streams: the real-time stretcher's first frames come after a few blocks of
        // input, the offline one's only after it has studied the whole loop (about 100 ms more
        // on a 4-bar loop). The files the user keeps take the offline stretcher's steadier
        // timing.
        return quality == StretchQuality::preview
            ? common | RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionWindowShort
            : common | RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionWindowStandard;
    }

    namespace
    {
        bool tempiInRange (double sourceBpm, double targetBpm)
        {
            // Written so that a tempo that is not a number is refused as well.
            if (sourceBpm > 20.0 && sourceBpm < 500.0 && targetBpm > 20.0 && targetBpm < 500.0)
                return true;

            logLine ("Restretch bpms out of range.");
            return false;
        }

        /** The real-time stretcher fed round the loop, from its preferred padding before `start`
            until `output` is full. It answers after a few blocks of input where the offline one
            first studies the whole loop, which is what lets a preview sound within milliseconds;
            its first output is aligned by dropping its start delay. A seam as seamless as the
            rest comes for free: the input never ends, so the stretcher never sees a loop point. */
        bool streamRoundTheLoop (RubberBandStretcher& stretcher,
            juce::AudioBuffer<float>& output,
            const juce::AudioBuffer<float>& input,
            double timeRatio,
            int start,
            float gain,
            const std::function<bool()>& shouldAbort,
            const std::function<void (int)>& framesReady)
        {
            const auto channels = input.getNumChannels();
            const auto length = input.getNumSamples();
            const auto inputPerStep = juce::jmax (1, (int) std::floor (framesPerStep / timeRatio));
            stretcher.setMaxProcessSize ((size_t) inputPerStep);

            const auto pad = (int) stretcher.getPreferredStartPad();
            OutputCollector collector (output, (int) stretcher.getStartDelay(), framesReady);
            juce::AudioBuffer<float> block (channels, inputPerStep);
            auto readIndex = ((start - pad) % length + length) % length;

            // Input for the padding, the delay and the whole output, and as much again as the
            // stretcher may hold back at extreme ratios (about a window's worth of input at 25
            // times slower): a stretcher that has not delivered by then will not.
            const auto wanted = (double) stretcher.getStartDelay() + output.getNumSamples();
            const auto limit = (juce::int64) pad + (juce::int64) std::ceil (wanted / timeRatio) + 16 * (juce::int64) inputPerStep + 65536;

            for (juce::int64 fed = 0; fed < limit && ! collector.isFull(); fed += inputPerStep)
            {
                for (int channel = 0; channel < channels; ++channel)
                {
                    const auto* source = input.getReadPointer (channel);
                    auto* destination = block.getWritePointer (channel);
                    auto index = readIndex;

                    for (int i = 0; i < inputPerStep; ++i)
                    {
                        const auto sample = source[index];
                        destination[i] = std::isfinite (sample) ? sample * gain : 0.0f;

                        if (++index == length)
                            index = 0;
                    }
                }

                readIndex = (int) ((readIndex + (juce::int64) inputPerStep) % length);
                stretcher.process (block.getArrayOfReadPointers(), (size_t) inputPerStep, false);

                if (shouldAbort() || ! collector.drain (stretcher, shouldAbort))
                    return false;
            }

            return collector.finish();
        }

        /** The stretch itself: `input` read at inputRate from frame `start` round the loop, into all
            of `output`, telling `framesReady` each time more of it holds audio. */
        bool stretchInto (juce::AudioBuffer<float>& output,
            const juce::AudioBuffer<float>& input,
            double inputRate,
            double timeRatio,
            double pitch,
            int start,
            float gain,
            const std::function<bool()>& shouldAbort,
            const std::function<void (int)>& framesReady,
            int options,
            bool circularPadding,
            int* framesStudied)
        {
            const auto channels = input.getNumChannels();
            const auto length = input.getNumSamples();
            const auto outputLength = output.getNumSamples();

            auto publishAll = [&]
            {
                if (framesReady)
                    framesReady (outputLength);
                return true;
            };

            if (channels == 0 || length == 0)
            {
                output.clear();
                return publishAll();
            }

            // Unity factors are a plain copy; the stretcher would only blur it.
            if (timeRatio == 1.0 && pitch == 1.0 && outputLength == length)
            {
                output.makeCopyOf (circularlyPadded (input, 0, start), true);
                output.applyGain (gain);
                return publishAll();
            }

            std::unique_ptr<RubberBandStretcher> stretcher;

            try
            {
                stretcher = std::make_unique<RubberBandStretcher> ((size_t) juce::roundToInt (inputRate), (size_t) channels, options);
            }
            catch (const std::exception& e)
            {
                logLine ("failed RubberBandStretcher::RubberBandStretcher(). Error Code -1 (" + juce::String (e.what()) + ")");
                return false;
            }

            if (! setFactors (*stretcher, timeRatio, pitch))
                return false;

            if ((options & RubberBandStretcher::OptionProcessRealTime) != 0)
                return streamRoundTheLoop (*stretcher, output, input, timeRatio, start, gain, shouldAbort, framesReady);

            const auto padding = circularPadding ? paddingFor (inputRate, timeRatio) : 0;
            auto padded = circularlyPadded (input, padding, start);
            padded.applyGain (gain);
            const auto paddedLength = padded.getNumSamples();
            const auto inputPerStep = juce::jmax (1, (int) std::floor (framesPerStep / timeRatio));

            stretcher->setExpectedInputDuration ((size_t) paddedLength);
            stretcher->setMaxProcessSize ((size_t) inputPerStep);

            // Offline output is aligned with the input, so the loop starts where the padding ends.
            OutputCollector collector (output, juce::roundToInt (padding * timeRatio), framesReady);
            juce::HeapBlock<const float*> pointers (channels);

            // The study pass reads the whole loop before any output appears; a long loop takes a
            // while, so the abort question is asked after every block studied as well.
            for (int position = 0; position < paddedLength; position += inputPerStep)
            {
                const auto count = juce::jmin (inputPerStep, paddedLength - position);

                for (int channel = 0; channel < channels; ++channel)
                    pointers[channel] = padded.getReadPointer (channel, position);

                stretcher->study (pointers.get(), (size_t) count, position + count == paddedLength);

                if (framesStudied != nullptr)
                    *framesStudied = position + count;

                if (shouldAbort())
                    return false;
            }

            for (int position = 0; position < paddedLength && ! collector.isFull(); position += inputPerStep)
            {
                const auto count = juce::jmin (inputPerStep, paddedLength - position);

                for (int channel = 0; channel < channels; ++channel)
                    pointers[channel] = padded.getReadPointer (channel, position);

                stretcher->process (pointers.get(), (size_t) count, position + count == paddedLength);

                if (shouldAbort() || ! collector.drain (*stretcher, shouldAbort))
                    return false;
            }

            return collector.finish();
        }

        //==============================================================================
        // An offline stretch of a long loop runs as parts side by side, one on the calling thread
        // and the others on helpers: Rubber Band's R3 engine has no threads of its own, and a
        // drag-out file of 8 bars took 1.3 s on one core. Each part is stretched with the loop
        // around it in place (as the loop point is), so every part has settled long before its
        // seam, and neighbours are crossfaded over a few milliseconds that end just before the
        // strongest attack near the seam: there the stretcher is about to start the attack
        // afresh in both parts, and what little the two renderings differ by is at its quietest.
        constexpr double minSecondsPerPart = 3.0;
        constexpr double crossfadeSeconds = 0.01;

        std::atomic<int> maxParts { 4 };

        /** The input frame where a part that starts near `nominal` starts: a crossfade's length
            before the strongest rise of level within `reach` frames of it, moved by at most 128
            frames to where it lands on the output's frame grid (its output frame is then a
            whole number to within a hundredth), so that the parts line up to the sample. */
        int seamNear (const juce::AudioBuffer<float>& input, int nominal, int reach, double timeRatio, int crossfadeInput)
        {
            constexpr int window = 512;
            const auto energy = [&input] (int start)
            {
                double sum = 0.0;
                for (int channel = 0; channel < input.getNumChannels(); ++channel)
                {
                    const auto* samples = input.getReadPointer (channel, start);
                    for (int i = 0; i < window; ++i)
                        sum += std::isfinite (samples[i]) ? (double) samples[i] * samples[i] : 0.0;
                }
                return sum;
            };

            auto onset = nominal;
            auto bestRise = -1.0;
            for (auto at = juce::jmax (window, nominal - reach); at + window < juce::jmin (input.getNumSamples(), nominal + reach); at += window / 4)
            {
                const auto rise = energy (at) - energy (at - window);
                if (rise > bestRise)
                {
                    bestRise = rise;
                    onset = at;
                }
            }

            const auto wanted = onset - crossfadeInput - window / 4;
            auto best = wanted;
            auto bestMiss = 1.0;
            for (int shift = -128; shift <= 128 && bestMiss > 0.01; ++shift)
            {
                const auto position = (double) (wanted + shift) * timeRatio;
                const auto miss = std::abs (position - std::round (position));
                if (miss < bestMiss)
                {
                    bestMiss = miss;
                    best = wanted + shift;
                }
            }
            return best;
        }

        /** How many parts a loop of `frames` at `rate` is stretched in: one per processor, at
            most maxParts, each at least minSecondsPerPart long. */
        int partsFor (int frames, double rate)
        {
            const auto byLength = (int) std::floor (frames / (minSecondsPerPart * rate));
            return juce::jmax (1, juce::jmin (juce::SystemStats::getNumCpus(), maxParts.load(), byLength));
        }

        /** The stretch in `parts` parts at once into `output`, as described above; false (output
            partly written) on an abort or a failed part. Only the calling thread asks
            shouldAbort. */
        bool stretchInParts (juce::AudioBuffer<float>& output,
            const juce::AudioBuffer<float>& input,
            double inputRate,
            double timeRatio,
            double pitch,
            const std::function<bool()>& shouldAbort,
            int options,
            int parts)
        {
            const auto channels = input.getNumChannels();
            const auto length = input.getNumSamples();
            const auto outputLength = output.getNumSamples();
            const auto crossfade = juce::jmax (16, (int) std::round (crossfadeSeconds * inputRate * timeRatio));
            const auto crossfadeInput = (int) std::ceil (crossfade / timeRatio);

            // Where each part starts, in the input and in the output.
            std::vector<int> starts { 0 }, outStarts { 0 };
            for (int k = 1; k < parts; ++k)
            {
                const auto seam = seamNear (input, (int) ((juce::int64) length * k / parts), length / parts / 5, timeRatio, crossfadeInput);
                const auto seamOut = (int) std::round (seam * timeRatio);
                if (seam <= starts.back() + crossfadeInput || seamOut <= outStarts.back() + crossfade || seamOut + crossfade >= outputLength)
                    return stretchInto (output, input, inputRate, timeRatio, pitch, 0, 1.0f, shouldAbort, {}, options, true, nullptr);
                starts.push_back (seam);
                outStarts.push_back (seamOut);
            }
            outStarts.push_back (outputLength);

            // Each part runs on past its end by a crossfade, but the last, which ends at the
            // loop's end.
            std::vector<juce::AudioBuffer<float>> rendered;
            for (int k = 0; k < parts; ++k)
                rendered.emplace_back (channels, outStarts[(size_t) k + 1] - outStarts[(size_t) k] + (k + 1 < parts ? crossfade : 0));

            std::atomic<bool> stop { false };
            std::atomic<int> failed { 0 };

            /** One part's stretch on a thread of its own, owned and waited for here (JUCE 7.0.5's
                self-deleting Thread::launch races with its own start). */
            struct PartThread : juce::Thread
            {
                explicit PartThread (std::function<void()> w)
                    : juce::Thread ("Stretch part"),
                      work (std::move (w))
                {
                }

                void run() override { work(); }

                std::function<void()> work;
            };

            // The helpers hear only `stop`: the caller's abort question may not be safe to ask
            // from several threads at once.
            std::vector<std::unique_ptr<PartThread>> helpers;
            for (int k = 1; k < parts; ++k)
            {
                helpers.push_back (std::make_unique<PartThread> ([&, k]
                    {
                        const std::function<bool()> stopped = [&stop]
                        { return stop.load(); };
                        if (! stretchInto (rendered[(size_t) k], input, inputRate, timeRatio, pitch, starts[(size_t) k], 1.0f, stopped, {}, options, true, nullptr))
                        {
                            ++failed;
                            stop = true;
                        } }));

                if (! helpers.back()->startThread())
                {
                    ++failed;
                    stop = true;
                }
            }

            // Once the caller has said stop, or a part has failed, the caller is asked no more.
            const auto askCaller = [&]
            {
                if (! stop && shouldAbort())
                    stop = true;
                return stop.load();
            };
            const std::function<bool()> firstAbort = askCaller;
            if (! stretchInto (rendered[0], input, inputRate, timeRatio, pitch, 0, 1.0f, firstAbort, {}, options, true, nullptr))
                stop = true;

            // The helpers read the input and write their parts: all must be done before either
            // goes.
            for (auto& helper : helpers)
                while (! helper->waitForThreadToExit (5))
                    askCaller();

            if (stop || failed > 0)
                return false;

            for (int channel = 0; channel < channels; ++channel)
            {
                auto* out = output.getWritePointer (channel);

                for (int k = 0; k < parts; ++k)
                {
                    const auto* part = rendered[(size_t) k].getReadPointer (channel);
                    const auto begin = outStarts[(size_t) k];
                    const auto fadeIn = k > 0 ? crossfade : 0;
                    std::copy (part + fadeIn, part + (outStarts[(size_t) k + 1] - begin), out + begin + fadeIn);

                    if (k == 0)
                        continue;

                    // The two renderings of the crossfade agree in level but not quite in phase
                    // (a phase vocoder's phases follow its own history), so a plain crossfade
                    // would dip a held tone by up to a few dB. The fade keeps the power instead,
                    // from how alike the two are there.
                    const auto* before = rendered[(size_t) k - 1].getReadPointer (channel) + (begin - outStarts[(size_t) k - 1]);
                    double both = 0.0, first = 0.0, second = 0.0;
                    for (int i = 0; i < crossfade; ++i)
                    {
                        both += (double) before[i] * part[i];
                        first += (double) before[i] * before[i];
                        second += (double) part[i] * part[i];
                    }
                    const auto alike = first > 0.0 && second > 0.0 ? juce::jlimit (-0.9, 1.0, both / std::sqrt (first * second)) : 1.0;

                    for (int i = 0; i < crossfade; ++i)
                    {
                        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 0.5) / crossfade);
                        const auto gain = 1.0 / std::sqrt ((1.0 - w) * (1.0 - w) + w * w + 2.0 * w * (1.0 - w) * alike);
                        out[begin + i] = (float) ((before[i] * (1.0 - w) + part[i] * w) * gain);
                    }
                }
            }

            return true;
        }

        /** stretchInto a new buffer of `outputLength` frames, from the loop's start; an offline
            stretch of a long loop in parts at once (stretchInParts). */
        std::unique_ptr<juce::AudioBuffer<float>> stretchFrames (const juce::AudioBuffer<float>& input,
            double inputRate,
            double timeRatio,
            double pitch,
            int outputLength,
            const std::function<bool()>& shouldAbort,
            int options,
            bool circularPadding,
            int* framesStudied)
        {
            auto output = std::make_unique<juce::AudioBuffer<float>> (input.getNumChannels(), outputLength);
            const auto parts = (options & RubberBandStretcher::OptionProcessRealTime) == 0 && circularPadding && framesStudied == nullptr
                    && ! (timeRatio == 1.0 && pitch == 1.0)
                ? partsFor (input.getNumSamples(), inputRate)
                : 1;

            if (parts > 1 ? ! stretchInParts (*output, input, inputRate, timeRatio, pitch, shouldAbort, options, parts)
                          : ! stretchInto (*output, input, inputRate, timeRatio, pitch, 0, 1.0f, shouldAbort, {}, options, circularPadding, framesStudied))
                return {};

            return output;
        }
    }

    void setMaxParallelParts (int parts) { maxParts = juce::jmax (1, parts); }

    std::unique_ptr<juce::AudioBuffer<float>> stretchWithOptions (const juce::AudioBuffer<float>& input,
        double sampleRate,
        double sourceBpm,
        double targetBpm,
        double semitones,
        const std::function<bool()>& shouldAbort,
        int options,
        bool circularPadding,
        int* framesStudied)
    {
        if (! tempiInRange (sourceBpm, targetBpm))
            return {};

        return stretchFrames (input, sampleRate, sourceBpm / targetBpm, std::pow (2.0, semitones / 12.0),
            stretchedLength (input.getNumSamples(), sourceBpm, targetBpm), shouldAbort, options, circularPadding, framesStudied);
    }

    std::unique_ptr<juce::AudioBuffer<float>> stretchToRateWithOptions (const juce::AudioBuffer<float>& input,
        double inputRate,
        double outputRate,
        int outputLength,
        double sourceBpm,
        double targetBpm,
        double semitones,
        const std::function<bool()>& shouldAbort,
        int options)
    {
        if (! tempiInRange (sourceBpm, targetBpm))
            return {};

        // Read at the input rate and played at the output rate: the stretch lengthens by the rate
        // ratio and the pitch shift takes the same ratio back out, so the resampling happens inside
        // the stretcher's own band-limited resampler, in the same pass.
        const auto rateRatio = outputRate / inputRate;
        return stretchFrames (input, inputRate, sourceBpm / targetBpm * rateRatio, std::pow (2.0, semitones / 12.0) / rateRatio,
            outputLength, shouldAbort, options, true, nullptr);
    }
}

//==============================================================================
bool stretchLoopInto (juce::AudioBuffer<float>& output,
    const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    int inputStart,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    const std::function<void (int)>& framesReady,
    StretchQuality quality,
    float inputGain)
{
    using namespace qls::stretch_detail;

    if (! tempiInRange (sourceBpm, targetBpm))
        return false;

    const auto rateRatio = outputRate / inputRate;
    return stretchInto (output, input, inputRate, sourceBpm / targetBpm * rateRatio, std::pow (2.0, semitones / 12.0) / rateRatio,
        inputStart, inputGain, shouldAbort, framesReady, optionsFor (quality), true, nullptr);
}

int stretchedLength (int numSamples, double sourceBpm, double targetBpm)
{
    // Multiplying first keeps whole-number products exact (48000 × 90 / 120 is 36000, not a hair
    // above it).
    return (int) std::ceil ((double) numSamples * sourceBpm / targetBpm);
}

std::unique_ptr<juce::AudioBuffer<float>> stretchBuffer (const juce::AudioBuffer<float>& input,
    double sampleRate,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality)
{
    return qls::stretch_detail::stretchWithOptions (input, sampleRate, sourceBpm, targetBpm, semitones,
        shouldAbort, qls::stretch_detail::optionsFor (quality));
}

std::unique_ptr<juce::AudioBuffer<float>> stretchBufferToRate (const juce::AudioBuffer<float>& input,
    double inputRate,
    double outputRate,
    int outputLength,
    double sourceBpm,
    double targetBpm,
    double semitones,
    const std::function<bool()>& shouldAbort,
    StretchQuality quality)
{
    return qls::stretch_detail::stretchToRateWithOptions (input, inputRate, outputRate, outputLength, sourceBpm, targetBpm,
        semitones, shouldAbort, qls::stretch_detail::optionsFor (quality));
}
