#include "AudioAnalyser.h"

#include "Fft.h"
#include "KeyDetector.h"

#include <algorithm>
#include <cmath>
#include <complex>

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

        /** The middle value of `values`, which it reorders. */
        float median (std::vector<float>& values)
        {
            std::nth_element (values.begin(), values.begin() + (long) (values.size() / 2), values.end());
            return values[values.size() / 2];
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
        const double beatSeconds = 60.0 / std::clamp (bpm, 30.0, 300.0);
        const auto sustained = harmonicSplit (x, features);
        tonalAnalysis (x, sustained, beatSeconds, features);
        rhythmAnalysis (x, beatSeconds, features);
        const auto key = KeyDetector::detect (features);
        features.keyPitch = key.pitch;
        features.minor = key.minor;
        features.keyStrength = key.strength;
        // Drums may carry most of the energy without hiding the key: the key is given
        // whenever a clear harmonic part fits a key profile, and the capture counts as
        // tuned only when that harmonic part is itself clearly made of pitched peaks.
        // (Drums alone leave a harmonic part of almost no peaks, harmonicity near 0; a
        // plucked part under heavy drums keeps 0.15 or more.)
        features.tonal = features.keyStrength > 0.4f && features.harmonicity > 0.12f;
        features.tuned = features.tonal && features.harmonicity > 0.75f && std::abs (features.tuningOffset) < 0.3f;
        return features;
    }

    void AudioAnalyser::tonalAnalysis (const std::vector<float>& x, const std::vector<float>& sustained, double beatSeconds, AudioFeatures& f)
    {
        const size_t n = 4096, hop = 2048;
        Fft fft (n);
        const auto window = hann (n);
        std::vector<float> frame (n), frameMags;
        std::array<double, 12> chroma {}, bass {}, first {}, last {};
        double flatnessSum = 0, flatnessWeight = 0;
        double tuneRe = 0, tuneIm = 0;
        const double binHz = analysisRate / (double) n;
        const size_t loBin = (size_t) (55.0 / binHz), hiBin = (size_t) (2000.0 / binHz);
        const size_t flatLo = (size_t) (100.0 / binHz), flatHi = (size_t) (5000.0 / binHz);
        // The opening and closing bars: three beats, which is a bar in 3/4 and most of one in 4/4.
        const double seconds = (double) x.size() / analysisRate;
        const double edge = std::min (3.0 * beatSeconds, seconds / 3.0);
        const auto beats = (size_t) std::ceil (seconds / beatSeconds);
        using Sums = std::vector<std::array<double, 12>>;
        Sums beatChroma (beats, std::array<double, 12> {}), beatBass (beats, std::array<double, 12> {}), meterChroma (beats, std::array<double, 12> {});

        const auto spectrogramOf = [&] (const std::vector<float>& signal)
        {
            std::vector<std::vector<float>> out;
            for (size_t start = 0; start + n <= signal.size(); start += hop)
            {
                for (size_t i = 0; i < n; ++i)
                    frame[i] = signal[start + i] * window[i];
                fft.magnitudes (frame.data(), frameMags);
                out.push_back (frameMags);
            }
            return out;
        };
        // The key is read from the sustained part, where the drums' hits and the short
        // tones of a snare (210 Hz) and of a kick falling to 50 Hz are mostly gone; under
        // drums they had blurred a plucked part's chroma and pulled it a fifth away. The
        // meter's beat chroma is read from the whole sound: there chord changes are sharp,
        // which tells the meter of music without drums.
        const auto plain = spectrogramOf (x), held = spectrogramOf (sustained);

        struct Peak
        {
            double freq, mag, plain; // mag: weighed by how much of the peak sustains
            double weight;           // what the peak adds to the chroma
            double beatWeight;       // the same unweighed by the mask
            size_t pitchClass;
            double cents; // from the nearest equal-tempered note, in semitones
        };
        std::vector<float> around;
        // Each spectral peak of a frame, weighed by how much of it sustains: a soft mask
        // from medians along time and along frequency. Along time only the frame before
        // and after count (0.74 s in all): a plucked note sounds through two of the three.
        // Across ±32 Hz a note is one narrow peak while a hit is broad.
        const auto peaksOf = [&] (const std::vector<std::vector<float>>& spectrogram, size_t t, float frameMax)
        {
            const size_t timeSpan = 1, freqSpan = 12;
            const auto& mags = spectrogram[t];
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
                if (freq < 50.0)
                    continue;
                around.clear();
                for (size_t u = t - std::min (t, timeSpan); u <= std::min (spectrogram.size() - 1, t + timeSpan); ++u)
                    around.push_back (spectrogram[u][k]);
                const double timeMedian = median (around);
                around.assign (mags.begin() + (long) (k - std::min (k, freqSpan)), mags.begin() + (long) std::min (mags.size(), k + freqSpan + 1));
                const double freqMedian = median (around);
                const double sustains = timeMedian * timeMedian / (timeMedian * timeMedian + freqMedian * freqMedian + 1e-18);
                peaks.push_back ({ freq, (double) mags[k] * sustains, (double) mags[k], 0.0, 0.0, 0, 0.0 });
            }
            for (auto& p : peaks)
            {
                // Overtones of a lower note (its fifth, its major third) would blur the
                // key: a peak that sits on a harmonic of a stronger lower peak counts little.
                p.weight = std::sqrt (p.mag);
                for (const auto& q : peaks)
                {
                    if (q.freq >= p.freq * 0.97 || q.mag < p.mag)
                        continue;
                    const double ratio = p.freq / q.freq;
                    const double nearest = std::round (ratio);
                    if (nearest >= 2 && nearest <= 6 && std::abs (ratio - nearest) < 0.03 * nearest)
                    {
                        p.weight *= 0.15;
                        break;
                    }
                }
                p.beatWeight = p.weight * std::sqrt (p.plain / std::max (p.mag, 1e-18));
                const double midi = 69.0 + 12.0 * std::log2 (p.freq / 440.0);
                const double nearest = std::round (midi);
                p.pitchClass = (size_t) (((long) nearest % 12 + 12) % 12);
                p.cents = midi - nearest;
            }
            return peaks;
        };
        const auto maxOf = [&] (const std::vector<float>& mags)
        {
            float frameMax = 0;
            for (size_t k = loBin; k <= hiBin; ++k)
                frameMax = std::max (frameMax, mags[k]);
            return frameMax;
        };

        for (size_t t = 0; t < plain.size(); ++t)
        {
            const auto& mags = plain[t];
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

            const double centre = ((double) t * (double) hop + 0.5 * (double) n) / analysisRate;
            const bool opening = centre < edge;
            const bool closing = centre > seconds - edge;
            const auto beat = std::min (beats - 1, (size_t) (centre / beatSeconds));
            // Beat by beat the peaks count unweighed by the mask, which smears chord changes
            // over a frame: the whole sound's for the meter, the sustained part's for the
            // chords that tell home.
            if (const float frameMax = maxOf (mags); frameMax > 1e-6f)
                for (const auto& p : peaksOf (plain, t, frameMax))
                    meterChroma[beat][p.pitchClass] += p.beatWeight;
            if (t >= held.size())
                continue;
            const float frameMax = maxOf (held[t]);
            if (frameMax <= 1e-6f)
                continue;
            bool bassFound = false;
            for (const auto& p : peaksOf (held, t, frameMax))
            {
                chroma[p.pitchClass] += p.weight;
                beatChroma[beat][p.pitchClass] += p.beatWeight;
                if (opening)
                    first[p.pitchClass] += p.weight;
                if (closing)
                    last[p.pitchClass] += p.weight;
                // The frame's lowest clear note is its bass: the note a chord is heard from.
                if (! bassFound && p.mag > 0.2 * frameMax)
                {
                    bass[p.pitchClass] += std::sqrt (p.mag);
                    beatBass[beat][p.pitchClass] += std::sqrt (p.plain);
                    bassFound = true;
                }
                const double angle = 2.0 * M_PI * p.cents;
                tuneRe += p.weight * std::cos (angle);
                tuneIm += p.weight * std::sin (angle);
            }
        }

        for (size_t i = 0; i < 12; ++i)
        {
            f.chroma[i] = (float) chroma[i];
            f.bassChroma[i] = (float) bass[i];
            f.firstChroma[i] = (float) first[i];
            f.lastChroma[i] = (float) last[i];
        }
        normalise<12> (f.chroma.data());
        normalise<12> (f.bassChroma.data());
        normalise<12> (f.firstChroma.data());
        normalise<12> (f.lastChroma.data());
        const auto perBeat = [&] (const Sums& sums)
        {
            std::vector<std::array<float, 12>> out (beats, std::array<float, 12> {});
            for (size_t b = 0; b < beats; ++b)
            {
                for (size_t i = 0; i < 12; ++i)
                    out[b][i] = (float) sums[b][i];
                normalise<12> (out[b].data());
            }
            return out;
        };
        f.beatChroma = perBeat (beatChroma);
        f.beatBass = perBeat (beatBass);
        f.meterChroma = perBeat (meterChroma);
        f.flatness = flatnessWeight > 0 ? (float) (flatnessSum / flatnessWeight) : 1.0f;
        f.tuningOffset = (float) (std::atan2 (tuneIm, tuneRe) / (2.0 * M_PI));
    }

    std::vector<float> AudioAnalyser::harmonicSplit (const std::vector<float>& x, AudioFeatures& f)
    {
        // Median filtering of a short-time spectrogram: along time it keeps what
        // sustains (notes), along frequency what is broad (hits). A bin belongs to the
        // harmonic part when its time median wins. Short frames (93 ms) keep one drum
        // hit out of most of the frames around it. Twelve seconds tell the harmonic share
        // as well as a minute would, at a fifth of the cost.
        // The same spectrogram over the whole capture, each bin of the key's band scaled
        // by its time median's share of both medians, is heard again as the sustained
        // part the key is read from: Hann frames at half their length add up to the signal.
        // (That share itself rather than its square keeps more of the notes' onsets, which
        // tell the chords apart: on the key report's seeds 1, 3 and 5, 846 captures exact
        // against 844, and 185 of the library's 192 tonal loops against 182.)
        const size_t n = 1024, hop = 512, span = 4;
        const size_t length = std::min (x.size(), (size_t) (12.0 * analysisRate));
        Fft fft (n);
        const auto window = hann (n);
        std::vector<float> frame (n);
        const double binHz = analysisRate / (double) n;
        const size_t lo = (size_t) (55.0 / binHz), hi = (size_t) (2000.0 / binHz);
        const size_t bins = hi - lo + 1;
        std::vector<std::vector<float>> spectrogram;
        std::vector<std::vector<std::complex<float>>> band;
        std::vector<std::complex<float>> spectrum;
        for (size_t start = 0; start + n <= x.size(); start += hop)
        {
            for (size_t i = 0; i < n; ++i)
                frame[i] = x[start + i] * window[i];
            fft.spectrum (frame.data(), spectrum);
            band.emplace_back (spectrum.begin() + (long) lo, spectrum.begin() + (long) hi + 1);
            spectrogram.emplace_back (bins);
            for (size_t k = 0; k < bins; ++k)
                spectrogram.back()[k] = std::abs (band.back()[k]);
        }
        // The share's frames are the first twelve seconds', their medians taken among them.
        const size_t shareFrames = length >= n ? (length - n) / hop + 1 : 0;
        std::vector<float> sustained (x.size(), 0.0f);
        spectrum.assign (n / 2 + 1, 0.0f);
        double harmonic = 0, total = 0, peaked = 0;
        std::vector<float> around, masked (bins);
        for (size_t t = 0; t < spectrogram.size(); ++t)
        {
            const auto& m = spectrogram[t];
            const bool inShare = t < shareFrames;
            const size_t lastFrame = (inShare ? shareFrames : spectrogram.size()) - 1;
            float frameMax = 0;
            for (size_t k = 0; k < bins; ++k)
            {
                around.clear();
                for (size_t u = t >= span ? t - span : 0; u <= std::min (lastFrame, t + span); ++u)
                    around.push_back (spectrogram[u][k]);
                const float timeMedian = median (around);
                around.clear();
                for (size_t j = k >= span ? k - span : 0; j <= std::min (bins - 1, k + span); ++j)
                    around.push_back (m[j]);
                const float freqMedian = median (around);
                spectrum[lo + k] = band[t][k] * (timeMedian / (timeMedian + freqMedian + 1e-30f));
                if (! inShare)
                    continue;
                const double e = (double) m[k] * m[k];
                total += e;
                masked[k] = timeMedian >= freqMedian ? m[k] : 0.0f;
                harmonic += (double) masked[k] * masked[k];
                frameMax = std::max (frameMax, masked[k]);
            }
            fft.inverse (spectrum, frame.data());
            for (size_t i = 0; i < n; ++i)
                sustained[t * hop + i] += frame[i];
            if (! inShare)
                continue;
            // Of the harmonic part, the share held by clear spectral peaks (a peak and
            // its neighbours): near one for notes, low for a hum of noise.
            for (size_t k = 1; k + 1 < bins; ++k)
                if (masked[k] > masked[k - 1] && masked[k] >= masked[k + 1] && masked[k] > 0.05f * frameMax)
                    peaked += (double) masked[k - 1] * masked[k - 1] + (double) masked[k] * masked[k] + (double) masked[k + 1] * masked[k + 1];
        }
        f.harmonicShare = total > 0 ? (float) (harmonic / total) : 0.0f;
        f.harmonicity = harmonic > 0 ? (float) (peaked / harmonic) : 0.0f;
        return sustained;
    }

    double AudioAnalyser::harmonicMeterVote (const AudioFeatures& f)
    {
        // How much more the chroma changes on the beats that start 3/4 bars than on the
        // other beats, against the same for 4/4 bars: positive for 3/4.
        const auto& beats = f.meterChroma;
        // Two bars hold one bar line of 4/4 after the first beat, and a second bar that
        // changes chord halfway (I, then IV and V) looks as much like 3/4 as like 4/4: the
        // harmony votes only over two bar lines of either meter.
        if (beats.size() < 9)
            return 0.0;
        std::vector<double> change (beats.size(), -1.0);
        for (size_t b = 1; b < beats.size(); ++b)
        {
            double dot = 0, aa = 0, bb = 0;
            for (size_t i = 0; i < 12; ++i)
            {
                dot += (double) beats[b][i] * beats[b - 1][i];
                aa += (double) beats[b - 1][i] * beats[b - 1][i];
                bb += (double) beats[b][i] * beats[b][i];
            }
            if (aa > 0 && bb > 0)
                change[b] = 1.0 - dot;
        }
        const auto contrast = [&] (size_t barBeats)
        {
            double on = 0, off = 0;
            int onCount = 0, offCount = 0;
            for (size_t b = 1; b < change.size(); ++b)
            {
                if (change[b] < 0)
                    continue;
                if (b % barBeats == 0)
                {
                    on += change[b];
                    ++onCount;
                }
                else
                {
                    off += change[b];
                    ++offCount;
                }
            }
            return onCount > 0 && offCount > 0 ? on / onCount - off / offCount : 0.0;
        };
        return contrast (3) - contrast (4);
    }

    void AudioAnalyser::rhythmAnalysis (const std::vector<float>& x, double beatSeconds, AudioFeatures& f)
    {
        const size_t n = 512, hop = 128;
        Fft fft (n);
        const auto window = hann (n);
        std::vector<float> frame (n), mags, previous (n / 2 + 1, 0.0f);
        const double binHz = analysisRate / (double) n;
        const auto kickTop = (size_t) (110.0 / binHz), bodyTop = (size_t) (2000.0 / binHz);
        std::vector<float> previousLow (kickTop + 1, 0.0f);
        const double stepSeconds = beatSeconds / 4.0;
        const size_t steps = (size_t) ((double) x.size() / analysisRate / stepSeconds) + 1;
        // Onset strength per band on every 16th-note step of the capture, which starts on
        // a bar line: a frame's rise is credited to the step nearest the frame's centre.
        std::vector<std::array<double, 3>> onsets (steps, std::array<double, 3> {});

        for (size_t start = 0; start + n <= x.size(); start += hop)
        {
            for (size_t i = 0; i < n; ++i)
                frame[i] = x[start + i] * window[i];
            fft.magnitudes (frame.data(), mags);
            // Kick: the rise of the plain magnitude below 110 Hz. On the log scale of the
            // other bands a snare's noise rises there about as much as a kick (from near
            // silence any energy is a big step), so a half-time snare on beat 3 looked like
            // a kick; in plain magnitude a kick's low end outweighs a snare's many times.
            // (Up to 150 Hz, a snare tuned low still leaked its tone into the band.)
            std::array<double, 3> rise {};
            for (size_t k = 1; k < mags.size(); ++k)
            {
                const float v = std::log1p (100.0f * mags[k]);
                const float r = std::max (0.0f, v - previous[k]);
                previous[k] = v;
                if (k <= kickTop)
                {
                    rise[0] += std::max (0.0f, mags[k] - previousLow[k]);
                    previousLow[k] = mags[k];
                }
                else
                    rise[k <= bodyTop ? 1 : 2] += r;
            }
            if (start == 0)
                continue; // the first frame has no predecessor to rise from
            const double centre = ((double) start + 0.5 * (double) n) / analysisRate;
            const auto step = (size_t) std::llround (centre / stepSeconds);
            if (step < steps)
                for (size_t b = 0; b < 3; ++b)
                    onsets[step][b] += rise[b];
        }

        // The meter is the bar length (12 or 16 steps) over which the pattern repeats
        // best; a tie goes to 4/4, the common case. Each band's mean is taken out first:
        // hats on every eighth and the steady floor of a dense mix repeat at any lag and
        // would hide the accents that tell the bars apart.
        std::array<double, 3> mean {};
        for (const auto& step : onsets)
            for (size_t b = 0; b < 3; ++b)
                mean[b] += step[b] / (double) steps;
        const auto similarity = [&] (size_t lag)
        {
            double sum = 0;
            for (size_t b = 0; b < 3; ++b)
            {
                double ab = 0, aa = 0, bb = 0;
                for (size_t s = 0; s + lag < steps; ++s)
                {
                    const double u = onsets[s][b] - mean[b], v = onsets[s + lag][b] - mean[b];
                    ab += u * v;
                    aa += u * u;
                    bb += v * v;
                }
                sum += aa > 0 && bb > 0 ? ab / std::sqrt (aa * bb) : 0.0;
            }
            return sum / 3.0;
        };
        f.beatAccent.assign ((steps + 3) / 4, 0.0f);
        for (size_t s = 0; s < steps; s += 4)
            f.beatAccent[s / 4] = (float) (onsets[s][0] + onsets[s][1] + onsets[s][2]);
        // Harmony votes too: chords change on bar lines, which tells the meter of a capture
        // without drums, where the onsets of comping or arpeggios repeat at any bar length.
        // Its say grows with how clearly the harmonic part is made of notes (drums alone
        // give chroma that changes at random) and with how much of the band that part
        // holds, full from half of it: a kick whose tone falls to 60 Hz, inside the band,
        // rings a sine that the split keeps as harmonic and peaked (harmonicity near 1)
        // though it holds 2 or 3 % of the band, and its chroma, changing at random beat by
        // beat, outvoted the onsets of a kick on every beat, which repeat over 12 steps as
        // well as over 16 and tell no meter.
        const double harmonySay = 0.5 * std::min (1.0f, f.harmonicity) * std::min (1.0f, f.harmonicShare / 0.5f);
        // Onsets that do not repeat at a lag (a pad's slow swells, whose correlation is
        // negative at both) say nothing of the meter, not the opposite; over fewer than
        // three bars of 4/4 they are compared across one bar line only, so 3/4 must win
        // clearly. Two bars of 3/4 are enough to tell it (a two-bar waltz).
        const double margin = steps < 48 ? 0.2 : 0.05;
        const double vote = std::max (0.0, similarity (12)) - std::max (0.0, similarity (16)) - margin + harmonySay * harmonicMeterVote (f);
        f.beatsPerBar = steps >= 24 && vote > 0 ? 3 : 4;
        const size_t barSteps = (size_t) f.beatsPerBar * 4;

        std::array<double, 48> pattern {};
        for (size_t s = 0; s < steps; ++s)
            for (size_t b = 0; b < 3; ++b)
                pattern[b * 16 + s % barSteps] += onsets[s][b];
        for (size_t i = 0; i < 48; ++i)
            f.rhythm[i] = (float) pattern[i];
        for (size_t b = 0; b < 3; ++b)
            normalise<16> (f.rhythm.data() + b * 16);
    }

} // namespace qsv
