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

        /** What a capture may be. The plug-in records mono or stereo at the host's rate;
            anything else is refused from the stream's header, before a sample is
            decoded. Rates above maxKeptRate are reduced by a whole factor while
            decoding, which bounds a capture's samples whatever its rate. */
        struct Limits
        {
            double maxSeconds = 60.0;
            int maxChannels = 2;
            long minRate = 8000;
            long maxRate = 192000;
            double maxKeptRate = 48000.0;
        };

        /** Decodes an Ogg Vorbis stream, mixing its channels to mono. Empty when the
            bytes are not Ogg Vorbis or are damaged, or (with `refusal` set to the
            reason) when the stream is outside the limits. At most maxSeconds are
            decoded, so that a small upload cannot expand into hours of samples. */
        static std::optional<MonoAudio> decode (const std::string& bytes, const Limits& limits, std::string* refusal = nullptr);
    };

} // namespace qsv
