/*
 * Builds a complete WAV file in a string: a 44-byte header, then each mono sample repeated for
 * every channel. The sizes in the header are computed up front from the sample count.
 */
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qsv
{

    namespace
    {
        // Writes the lowest byte first whatever the machine's byte order, as RIFF requires: 16
        // becomes 10 00 00 00 in hex.
        void put32 (std::string& s, uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                s += (char) ((v >> (8 * i)) & 0xff);
        }
        void put16 (std::string& s, uint16_t v)
        {
            s += (char) (v & 0xff);
            s += (char) (v >> 8);
        }
    } // namespace

    std::string WavFile::encode (const MonoAudio& audio, int channels)
    {
        const uint32_t rate = (uint32_t) audio.sampleRate;
        const uint32_t dataBytes = (uint32_t) (audio.samples.size() * (size_t) channels * 2);
        std::string out;
        out.reserve (44 + dataBytes);
        out += "RIFF";
        // The RIFF size leaves out its own 8-byte start, hence 44 - 8 = 36.
        put32 (out, 36 + dataBytes);
        out += "WAVEfmt ";
        put32 (out, 16);
        put16 (out, 1);
        put16 (out, (uint16_t) channels);
        put32 (out, rate);
        put32 (out, rate * (uint32_t) channels * 2);
        put16 (out, (uint16_t) (channels * 2));
        put16 (out, 16);
        out += "data";
        put32 (out, dataBytes);
        for (float s : audio.samples)
        {
            // Clamping keeps loud samples from wrapping round; 1.0 gives 32767 and -1.0 gives
            // -32767.
            const auto v = (int16_t) std::lround (std::clamp (s, -1.0f, 1.0f) * 32767.0f);
            for (int c = 0; c < channels; ++c)
                put16 (out, (uint16_t) v);
        }
        return out;
    }

} // namespace qsv
