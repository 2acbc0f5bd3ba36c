#pragma once

#include <array>

namespace qsv
{

    struct KeyEstimate
    {
        int pitch = 0; // 0 = C
        bool minor = false;
        float strength = 0.0f; // Pearson correlation with the winning profile
    };

    /** Finds the key of a chroma vector by correlating it with the 24 rotations of
        the Krumhansl-Kessler major and minor key profiles. */
    class KeyDetector
    {
    public:
        static KeyEstimate detect (const std::array<float, 12>& chroma);

        /** Pearson correlation of a and b rotated up by `rotation` semitones. */
        static float correlation (const std::array<float, 12>& a, const std::array<float, 12>& b, int rotation);
    };

} // namespace qsv
