#include "PluckedString.h"

#include <algorithm>
#include <cmath>

namespace qsv
{

    void addPluckedString (std::vector<float>& out, double rate, size_t start, size_t length, double hz, float gain, float damping,
        const std::function<float()>& noise)
    {
        // One pass round the loop takes the line's samples less the half sample the
        // averaging gives back, plus the all-pass's delay; the all-pass is accurate for
        // delays from a tenth of a sample to a little over one.
        const double loop = rate / hz + 0.5;
        auto period = (size_t) std::floor (loop);
        double fraction = loop - (double) period;
        if (fraction < 0.1 && period > 2)
        {
            --period;
            fraction += 1.0;
        }
        period = std::max<size_t> (2, period);
        const double c = (1.0 - fraction) / (1.0 + fraction);
        std::vector<float> line (period);
        for (auto& v : line)
            v = noise();
        length = std::min (length, out.size() - std::min (out.size(), start));
        size_t p = 0;
        double x1 = 0, y1 = 0;
        for (size_t i = 0; i < length; ++i)
        {
            const size_t q = (p + 1) % period;
            const float v = line[p];
            const double averaged = damping * 0.5 * ((double) line[p] + (double) line[q]);
            const double passed = c * averaged + x1 - c * y1;
            x1 = averaged;
            y1 = passed;
            line[p] = (float) passed;
            p = q;
            out[start + i] += gain * v * std::min (1.0f, (float) (length - i) / (float) (0.01 * rate));
        }
    }

} // namespace qsv
