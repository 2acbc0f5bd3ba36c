#include "QlsTimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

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

        /** stretchInto a new buffer of `outputLength` frames, from the loop's start. */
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

            if (! stretchInto (*output, input, inputRate, timeRatio, pitch, 0, 1.0f, shouldAbort, {}, options, circularPadding, framesStudied))
                return {};

            return output;
        }
    }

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
