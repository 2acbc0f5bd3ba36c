#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qsv
{

    /** A plucked string (Karplus-Strong): a delay line filled with noise, averaged and
        damped on every pass. Tuned by a first-order all-pass for the fraction of a sample
        the delay line cannot hold: with the line's length rounded to whole samples and the
        averaging's half sample, notes came out up to three quarters of a semitone sharp,
        more the higher they sat, and the upper notes of a chord were heard a semitone up. */
    void addPluckedString (std::vector<float>& out, double rate, size_t start, size_t length, double hz, float gain, float damping,
        const std::function<float()>& noise);

} // namespace qsv
