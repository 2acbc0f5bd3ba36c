#pragma once

#include <complex>
#include <vector>

namespace qsv
{

    /** In-place radix-2 FFT of a fixed power-of-two size, with precomputed twiddles.
        One object per analysis; not shared between threads. */
    class Fft
    {
    public:
        explicit Fft (size_t size);

        size_t size() const { return n; }

        /** Magnitudes of bins 0..size/2 of a real frame (already windowed). */
        void magnitudes (const float* frame, std::vector<float>& out);

        /** Bins 0..size/2 of a real frame (already windowed). */
        void spectrum (const float* frame, std::vector<std::complex<float>>& out);

        /** The real frame whose bins 0..size/2 are `half`: the inverse of spectrum(). */
        void inverse (const std::vector<std::complex<float>>& half, float* frame);

    private:
        void transform (std::vector<std::complex<float>>& data) const;

        size_t n;
        std::vector<std::complex<float>> twiddles;
        std::vector<size_t> bitReversed;
        std::vector<std::complex<float>> work;
    };

} // namespace qsv
