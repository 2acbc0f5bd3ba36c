/*
 * Turns real frames into the lower half of their spectrum and back through one complex radix-2
 * transform. The constructor builds the twiddle and bit-reversal tables once. After that,
 * magnitudes(), spectrum() and inverse() each scatter their input into the member buffer work, run
 * transform() on it in place and read the result out, so calls on one object must not overlap.
 */
#include "Fft.h"

#include <cmath>
#include <stdexcept>

namespace qsv
{

    Fft::Fft (size_t size)
        : n (size),
          work (size)
    {
        // Zero passes the bit test, so n < 2 has to reject it.
        if (n < 2 || (n & (n - 1)) != 0)
            throw std::invalid_argument ("FFT size must be a power of two");
        twiddles.resize (n / 2);
        for (size_t k = 0; k < n / 2; ++k)
            twiddles[k] = std::polar (1.0f, (float) (-2.0 * M_PI * (double) k / (double) n));
        bitReversed.resize (n);
        size_t bits = 0;
        while ((size_t (1) << bits) < n)
            ++bits;
        for (size_t i = 0; i < n; ++i)
        {
            size_t r = 0;
            // With n = 8, index 3 (011) maps to 6 (110).
            for (size_t b = 0; b < bits; ++b)
                if ((i >> b) & 1)
                    r |= size_t (1) << (bits - 1 - b);
            bitReversed[i] = r;
        }
    }

    // Expects data in bit-reversed order and leaves the bins in natural order, unscaled.
    void Fft::transform (std::vector<std::complex<float>>& data) const
    {
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const size_t half = len / 2;
            // Shorter blocks stride through the one table: n = 8 and len = 4 use twiddles 0 and 2.
            const size_t step = n / len;
            for (size_t start = 0; start < n; start += len)
            {
                for (size_t k = 0; k < half; ++k)
                {
                    const auto t = twiddles[k * step] * data[start + k + half];
                    const auto u = data[start + k];
                    data[start + k] = u + t;
                    data[start + k + half] = u - t;
                }
            }
        }
    }

    void Fft::magnitudes (const float* frame, std::vector<float>& out)
    {
        for (size_t i = 0; i < n; ++i)
            work[bitReversed[i]] = std::complex<float> (frame[i], 0.0f);
        transform (work);
        out.resize (n / 2 + 1);
        for (size_t k = 0; k <= n / 2; ++k)
            out[k] = std::abs (work[k]);
    }

    void Fft::spectrum (const float* frame, std::vector<std::complex<float>>& out)
    {
        for (size_t i = 0; i < n; ++i)
            work[bitReversed[i]] = std::complex<float> (frame[i], 0.0f);
        transform (work);
        out.assign (work.begin(), work.begin() + (long) (n / 2 + 1));
    }

    // Reads n / 2 + 1 bins from half, which must hold that many.
    void Fft::inverse (const std::vector<std::complex<float>>& half, float* frame)
    {
        // The inverse transform is the forward one of the conjugate, conjugated; the bins
        // above size/2 of a real frame mirror those below.
        for (size_t k = 0; k < n; ++k)
            work[bitReversed[k]] = k <= n / 2 ? std::conj (half[k]) : half[n - k];
        transform (work);
        // Conjugating would not change the real part, so that step is skipped; dividing by n
        // undoes the gain of the two passes.
        for (size_t i = 0; i < n; ++i)
            frame[i] = work[i].real() / (float) n;
    }

} // namespace qsv
