#pragma once

#include "AudioBuffer.h"

#include <optional>
#include <string>

namespace qsv
{

    /** Ogg Vorbis through libvorbis, in memory. */
    class OggVorbisCodec
    {
    public:
        /** Encodes mono audio (quality -0.1 .. 1.0, VBR) into an Ogg Vorbis stream.
            channels 2 writes the same signal on both sides. */
        static std::string encode (const MonoAudio& audio, float quality, int channels = 1);

        /** Decodes an Ogg Vorbis stream, mixing its channels to mono. Empty when the
            bytes are not Ogg Vorbis or are damaged. At most maxSeconds are decoded, so
            that a small upload cannot expand into hours of samples. */
        static std::optional<MonoAudio> decode (const std::string& bytes, double maxSeconds);
    };

} // namespace qsv
