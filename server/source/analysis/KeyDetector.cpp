#include "KeyDetector.h"

#include <algorithm>
#include <cmath>

namespace qsv
{

    namespace
    {
        // Tonic triads: a bar that sounds them is heard as home.
        constexpr std::array<float, 12> majorTriad { 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0 };
        constexpr std::array<float, 12> minorTriad { 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0 };
        // The major scale: the notes a key and its relative minor share.
        constexpr std::array<float, 12> diatonic { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };

        bool empty (const std::array<float, 12>& v)
        {
            for (float x : v)
                if (x > 0)
                    return false;
            return true;
        }
    } // namespace

    const KeyModel& KeyModel::standard()
    {
        // Learnt and tuned by `qsv_key_report --variants 8 --seed 7 --tune` (192 captures). The
        // closing bar came out weightless: a loop ends on the turnaround back to its start.
        static const KeyModel model {
            { 6.00f, 0.59f, 2.90f, 0.52f, 3.58f, 2.65f, 0.63f, 5.12f, 0.58f, 2.79f, 0.68f, 2.21f },
            { 6.00f, 0.73f, 2.77f, 4.52f, 0.67f, 3.12f, 0.67f, 4.77f, 3.13f, 0.71f, 2.96f, 1.22f },
            0.25f, 0.5f, 0.0f, 1.0f
        };
        return model;
    }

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
        AudioFeatures f;
        f.chroma = chroma;
        return detect (f);
    }

    KeyEstimate KeyDetector::detect (const AudioFeatures& f, const KeyModel& model)
    {
        // First the scale: the major key or its relative minor whose profile fits the
        // whole chroma best. Tonic evidence never moves the scale, only the home in it,
        // so an opening on IV or a closing on V cannot make a key a fifth off.
        int scale = 0;
        float bestFit = -2.0f;
        for (int pitch = 0; pitch < 12; ++pitch)
        {
            const float fit = std::max (correlation (f.chroma, model.major, pitch), correlation (f.chroma, model.minor, (pitch + 9) % 12))
                + model.scale * correlation (f.chroma, diatonic, pitch);
            if (fit > bestFit)
            {
                bestFit = fit;
                scale = pitch;
            }
        }

        // Then major or relative minor, by the profiles and by which tonic the bass line
        // and the opening and closing bars favour.
        const bool haveBass = ! empty (f.bassChroma), haveFirst = ! empty (f.firstChroma), haveLast = ! empty (f.lastChroma);
        KeyEstimate best;
        float bestScore = -1e9f;
        for (int m = 0; m < 2; ++m)
        {
            const int pitch = m == 0 ? scale : (scale + 9) % 12;
            const auto& profile = m == 0 ? model.major : model.minor;
            const auto& triad = m == 0 ? majorTriad : minorTriad;
            const float r = correlation (f.chroma, profile, pitch);
            float score = r;
            if (haveBass)
                score += model.bass * correlation (f.bassChroma, profile, pitch);
            if (haveFirst)
                score += model.first * correlation (f.firstChroma, triad, pitch);
            if (haveLast)
                score += model.last * correlation (f.lastChroma, triad, pitch);
            if (score > bestScore)
            {
                bestScore = score;
                best = { pitch, m == 1, r };
            }
        }
        return best;
    }

} // namespace qsv
