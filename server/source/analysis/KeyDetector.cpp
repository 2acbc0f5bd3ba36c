#include "KeyDetector.h"

#include "AudioFeatures.h"

#include <cmath>

namespace qsv
{

    namespace
    {
        constexpr std::array<float, 12> majorProfile { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
        constexpr std::array<float, 12> minorProfile { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };
    } // namespace

    std::string keyName (int pitch, bool minor)
    {
        static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        return std::string (names[((pitch % 12) + 12) % 12]) + (minor ? "m" : "");
    }

    float KeyDetector::correlation (const std::array<float, 12>& a, const std::array<float, 12>& b, int rotation)
    {
        float meanA = 0, meanB = 0;
        for (int i = 0; i < 12; ++i)
        {
            meanA += a[(size_t) i];
            meanB += b[(size_t) i];
        }
        meanA /= 12.0f;
        meanB /= 12.0f;
        float num = 0, da = 0, db = 0;
        for (int i = 0; i < 12; ++i)
        {
            const float x = a[(size_t) i] - meanA;
            const float y = b[(size_t) (((i - rotation) % 12 + 12) % 12)] - meanB;
            num += x * y;
            da += x * x;
            db += y * y;
        }
        if (da <= 0 || db <= 0)
            return 0.0f;
        return num / std::sqrt (da * db);
    }

    KeyEstimate KeyDetector::detect (const std::array<float, 12>& chroma)
    {
        KeyEstimate best;
        best.strength = -2.0f;
        for (int pitch = 0; pitch < 12; ++pitch)
        {
            for (int m = 0; m < 2; ++m)
            {
                const float r = correlation (chroma, m == 0 ? majorProfile : minorProfile, pitch);
                if (r > best.strength)
                    best = { pitch, m == 1, r };
            }
        }
        return best;
    }

} // namespace qsv
