#include "AudioAnalyser.h"

#include "Fft.h"
#include "KeyDetector.h"

#include <algorithm>
#include <cmath>

namespace qsv
{

    namespace
    {
        struct Biquad
        {
            double b0, b1, b2, a1, a2;
            double z1 = 0, z2 = 0;

            static Biquad lowPass (double cutoff, double rate)
            {
                const double w = 2.0 * M_PI * cutoff / rate;
                const double alpha = std::sin (w) / (2.0 * 0.7071);
                const double c = std::cos (w);
                const double a0 = 1.0 + alpha;
                return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
            }

            double process (double x)
            {
                const double y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                return y;
            }
        };

        std::vector<float> hann (size_t n)
        {
            std::vector<float> w (n);
            for (size_t i = 0; i < n; ++i)
                w[i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n));
            return w;
        }

        template <size_t N>
        void normalise (float* v)
        {
            float sum = 0;
            for (size_t i = 0; i < N; ++i)
                sum += v[i] * v[i];
            if (sum <= 0)
                return;
            const float s = 1.0f / std::sqrt (sum);
            for (size_t i = 0; i < N; ++i)
                v[i] *= s;
        }
    } // namespace

    std::vector<float> AudioAnalyser::downsample (const MonoAudio& audio, double rate)
    {
        const double ratio = audio.sampleRate / rate;
        std::vector<float> filtered (audio.samples.begin(), audio.samples.end());
        if (ratio > 1.0)
        {
            auto f1 = Biquad::lowPass (rate * 0.4, audio.sampleRate);
            auto f2 = Biquad::lowPass (rate * 0.4, audio.sampleRate);
            for (auto& s : filtered)
                s = (float) f2.process (f1.process (s));
        }
        const size_t outCount = (size_t) ((double) filtered.size() / ratio);
        std::vector<float> out (outCount);
        for (size_t i = 0; i < outCount; ++i)
        {
            const double pos = (double) i * ratio;
            const size_t j = (size_t) pos;
            const double frac = pos - (double) j;
            const float a = filtered[j];
            const float b = j + 1 < filtered.size() ? filtered[j + 1] : a;
            out[i] = (float) (a + (b - a) * frac);
        }
        return out;
    }

    std::vector<int> AudioAnalyser::waveGraph (const MonoAudio& audio, size_t count)
    {
        std::vector<int> out (count, 0);
        const size_t n = audio.samples.size();
        for (size_t i = 0; i < count && n > 0; ++i)
        {
            const size_t b = i * n / count;
            const size_t e = std::max (b + 1, (i + 1) * n / count);
            float peak = 0;
            for (size_t j = b; j < e && j < n; ++j)
                peak = std::max (peak, std::abs (audio.samples[j]));
            out[i] = (int) std::lround (std::min (1.0f, peak) * 10000.0f);
        }
        return out;
    }

    AudioFeatures AudioAnalyser::analyse (const MonoAudio& audio, double bpm)
    {
        AudioFeatures features;
        const auto x = downsample (audio, analysisRate);
        if (x.size() < 4096)
            return features;
        tonalAnalysis (x, features);
        rhythmAnalysis (x, bpm, features);
        return features;
    }

    void AudioAnalyser::tonalAnalysis (const std::vector<float>& x, AudioFeatures& f)
    {
        const size_t n = 4096, hop = 2048;
        Fft fft (n);
        const auto window = hann (n);
        std::vector<float> frame (n), mags;
        std::array<double, 12> chroma {};
        double flatnessSum = 0, flatnessWeight = 0;
        double tuneRe = 0, tuneIm = 0;
        double harmonicSum = 0, harmonicTotal = 0;
        const double binHz = analysisRate / (double) n;
        const size_t loBin = (size_t) (55.0 / binHz), hiBin = (size_t) (2000.0 / binHz);
        const size_t flatLo = (size_t) (100.0 / binHz), flatHi = (size_t) (5000.0 / binHz);

        for (size_t start = 0; start + n <= x.size(); start += hop)
        {
            for (size_t i = 0; i < n; ++i)
                frame[i] = x[start + i] * window[i];
            fft.magnitudes (frame.data(), mags);

            double energy = 0, logSum = 0, linSum = 0;
            for (size_t k = flatLo; k < flatHi; ++k)
            {
                const double p = (double) mags[k] * mags[k] + 1e-12;
                energy += p;
                logSum += std::log (p);
                linSum += p;
            }
            const double count = (double) (flatHi - flatLo);
            if (energy > 1e-6)
            {
                const double flatness = std::exp (logSum / count) / (linSum / count);
                flatnessSum += flatness * std::sqrt (energy);
                flatnessWeight += std::sqrt (energy);
            }

            float frameMax = 0;
            for (size_t k = loBin; k <= hiBin; ++k)
                frameMax = std::max (frameMax, mags[k]);
            if (frameMax <= 1e-6f)
                continue;

            double peakEnergy = 0, bandEnergy = 0;
            struct Peak
            {
                double freq, mag;
            };
            std::vector<Peak> peaks;
            for (size_t k = std::max<size_t> (loBin, 1); k <= hiBin; ++k)
            {
                const bool peak = mags[k] > mags[k - 1] && mags[k] >= mags[k + 1] && mags[k] > 0.05f * frameMax;
                if (! peak)
                    continue;
                // Parabolic interpolation gives the peak's frequency between bins.
                const double a = std::log (mags[k - 1] + 1e-9), b = std::log (mags[k] + 1e-9), c = std::log (mags[k + 1] + 1e-9);
                const double denom = a - 2 * b + c;
                const double offset = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
                const double freq = ((double) k + offset) * binHz;
                if (freq >= 50.0)
                    peaks.push_back ({ freq, (double) mags[k] });
                peakEnergy += (double) mags[k - 1] * mags[k - 1] + (double) mags[k] * mags[k] + (double) mags[k + 1] * mags[k + 1];
            }
            for (size_t k = loBin; k <= hiBin; ++k)
                bandEnergy += (double) mags[k] * mags[k];

            for (const auto& p : peaks)
            {
                // Overtones of a lower note (its fifth, its major third) would blur the
                // key: a peak that sits on a harmonic of a stronger lower peak counts little.
                double weight = std::sqrt (p.mag);
                for (const auto& q : peaks)
                {
                    if (q.freq >= p.freq * 0.97 || q.mag < p.mag)
                        continue;
                    const double ratio = p.freq / q.freq;
                    const double nearest = std::round (ratio);
                    if (nearest >= 2 && nearest <= 6 && std::abs (ratio - nearest) < 0.03 * nearest)
                    {
                        weight *= 0.15;
                        break;
                    }
                }
                const double midi = 69.0 + 12.0 * std::log2 (p.freq / 440.0);
                const double nearest = std::round (midi);
                const auto pc = (size_t) (((long) nearest % 12 + 12) % 12);
                chroma[pc] += weight;
                const double angle = 2.0 * M_PI * (midi - nearest);
                tuneRe += weight * std::cos (angle);
                tuneIm += weight * std::sin (angle);
            }
            if (bandEnergy > 1e-9)
            {
                harmonicSum += peakEnergy;
                harmonicTotal += bandEnergy;
            }
        }

        for (size_t i = 0; i < 12; ++i)
            f.chroma[i] = (float) chroma[i];
        normalise<12> (f.chroma.data());
        const auto key = KeyDetector::detect (f.chroma);
        f.keyPitch = key.pitch;
        f.minor = key.minor;
        f.keyStrength = key.strength;
        f.flatness = flatnessWeight > 0 ? (float) (flatnessSum / flatnessWeight) : 1.0f;
        f.tuningOffset = (float) (std::atan2 (tuneIm, tuneRe) / (2.0 * M_PI));
        f.harmonicity = harmonicTotal > 0 ? (float) (harmonicSum / harmonicTotal) : 0.0f;
        f.tonal = f.harmonicity > 0.75f && f.keyStrength > 0.5f;
        f.tuned = f.tonal && std::abs (f.tuningOffset) < 0.3f;
    }

    void AudioAnalyser::rhythmAnalysis (const std::vector<float>& x, double bpm, AudioFeatures& f)
    {
        const size_t n = 512, hop = 128;
        Fft fft (n);
        const auto window = hann (n);
        std::vector<float> frame (n), mags, previous (n / 2 + 1, 0.0f);
        const double binHz = analysisRate / (double) n;
        const auto lowTop = (size_t) (200.0 / binHz);
        const double stepSeconds = 60.0 / std::clamp (bpm, 30.0, 300.0) / 4.0;
        std::array<double, 32> pattern {};

        for (size_t start = 0; start + n <= x.size(); start += hop)
        {
            for (size_t i = 0; i < n; ++i)
                frame[i] = x[start + i] * window[i];
            fft.magnitudes (frame.data(), mags);
            double low = 0, high = 0;
            for (size_t k = 1; k < mags.size(); ++k)
            {
                const float v = std::log1p (100.0f * mags[k]);
                const float rise = std::max (0.0f, v - previous[k]);
                previous[k] = v;
                (k <= lowTop ? low : high) += rise;
            }
            // Onsets are credited to the step whose time lies nearest the frame's start.
            const double seconds = (double) start / analysisRate;
            const auto step = (size_t) std::llround (seconds / stepSeconds) % 16;
            if (start == 0)
                continue; // the first frame has no predecessor to rise from
            pattern[step] += low;
            pattern[16 + step] += high;
        }

        for (size_t i = 0; i < 32; ++i)
            f.rhythm[i] = (float) pattern[i];
        normalise<16> (f.rhythm.data());
        normalise<16> (f.rhythm.data() + 16);
    }

} // namespace qsv
