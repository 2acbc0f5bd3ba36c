/*
 * Makes test signals and measures processed audio, so that tests can judge sound by numbers. The
 * generators write the same signal to each channel; the measuring functions read one channel and
 * change nothing. They share no state, and their results are repeatable because even the noise has
 * a fixed seed.
 */
#include "AudioMeasure.h"

#include <cmath>

namespace qls::test
{
    juce::AudioBuffer<float> makeSine (int channels, int samples, double sampleRate, double frequency, float amplitude)
    {
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int i = 0; i < samples; ++i)
        {
            const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample (channel, i, value);
        }

        return buffer;
    }

    juce::AudioBuffer<float> makeChord (int channels, int samples, double sampleRate, float amplitude)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();

        for (const auto target : { 220.0, 277.0, 330.0, 440.0 })
        {
            // Rounds to whole cycles so the end meets the start. For 4410 samples at 44100 Hz, 277
            // Hz would be 27.7 cycles; it becomes 28, which is 280 Hz.
            const auto cycles = std::round (target * samples / sampleRate);

            for (int i = 0; i < samples; ++i)
            {
                // A quarter each keeps the sum of the four tones within `amplitude`.
                const auto value = amplitude * 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * cycles * i / samples);

                for (int channel = 0; channel < channels; ++channel)
                    buffer.addSample (channel, i, value);
            }
        }

        return buffer;
    }

    juce::AudioBuffer<float> makeClicks (int channels, int samples, int interval, int clickLength)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();
        // The fixed seed gives the same noise on each run.
        juce::Random random (42);

        // `interval` must be positive, or the loop would not advance.
        for (int start = 0; start < samples; start += interval)
        {
            for (int i = 0; i < clickLength && start + i < samples; ++i)
            {
                // Falls from 0.8 to about 0.015 at the end of the burst.
                const auto envelope = 0.8f * std::exp (-4.0f * (float) i / (float) clickLength);
                const auto value = envelope * (random.nextFloat() * 2.0f - 1.0f);

                for (int channel = 0; channel < channels; ++channel)
                    buffer.setSample (channel, start + i, value);
            }
        }

        return buffer;
    }

    double zeroCrossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate)
    {
        const auto* data = buffer.getReadPointer (channel);
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = 1; i < buffer.getNumSamples(); ++i)
        {
            // The strict test on the left counts a sample of exactly zero once and keeps the
            // divisor below from being zero.
            if (data[i - 1] < 0.0f && data[i] >= 0.0f)
            {
                // Straight line between the two samples: from -0.25 to 0.75 the crossing lies 0.25
                // of a sample after the first.
                const auto position = (i - 1) + data[i - 1] / (double) (data[i - 1] - data[i]);

                if (first < 0.0)
                    first = position;

                last = position;
                ++crossings;
            }
        }

        if (crossings < 2)
            return 0.0;

        // The crossings enclose one period fewer than their number: 11 crossings over 1000 samples
        // at 44100 Hz give 441 Hz.
        return (crossings - 1) * sampleRate / (last - first);
    }

    double rmsDecibels (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
    {
        const auto rms = buffer.getRMSLevel (channel, start, length);
        // The logarithm of zero is minus infinity, so silence gets a fixed floor. An RMS of 0.1
        // gives -20 dB.
        return rms > 0.0f ? 20.0 * std::log10 (rms) : -200.0;
    }

    float largestStep (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto* data = buffer.getReadPointer (channel);
        auto largest = 0.0f;

        for (int i = 1; i < buffer.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (data[i] - data[i - 1]));

        return largest;
    }

    double toneResidualDecibels (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate, double frequency, int start, int length)
    {
        // Phase counts from `start`; fitting sine and cosine together absorbs whatever phase the
        // tone has there.
        const auto* data = buffer.getReadPointer (channel, start);
        const auto omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;

        // Least squares for a·sin + b·cos.
        double ss = 0.0, cc = 0.0, sc = 0.0, xs = 0.0, xc = 0.0, xx = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto s = std::sin (omega * i), c = std::cos (omega * i), x = (double) data[i];
            ss += s * s;
            cc += c * c;
            sc += s * c;
            xs += x * s;
            xc += x * c;
            xx += x * x;
        }

        // Zero when sine and cosine cannot be told apart, as with a frequency of 0 or a single
        // sample, so callers need a real tone and a longer stretch.
        const auto determinant = ss * cc - sc * sc;
        const auto a = (xs * cc - xc * sc) / determinant;
        const auto b = (xc * ss - xs * sc) / determinant;

        double residual = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto error = (double) data[i] - a * std::sin (omega * i) - b * std::cos (omega * i);
            residual += error * error;
        }

        // Both sums are energies, hence 10 and not 20: a residual of 1% gives -20 dB. The floors
        // prevent a division by zero and the logarithm of zero; pure silence gives 0 dB.
        return 10.0 * std::log10 (juce::jmax (residual, 1e-30) / juce::jmax (xx, 1e-30));
    }

    int firstOnsetAfter (const juce::AudioBuffer<float>& buffer, int channel, int from, float threshold)
    {
        const auto* data = buffer.getReadPointer (channel);

        // A negative `from` starts at 0, and one past the end finds nothing.
        for (int i = juce::jmax (0, from); i < buffer.getNumSamples(); ++i)
            if (std::abs (data[i]) > threshold)
                return i;

        return -1;
    }
}
