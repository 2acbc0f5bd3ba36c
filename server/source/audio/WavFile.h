#pragma once

#include "AudioBuffer.h"

#include <string>

namespace qsv
{

    /** 16-bit PCM WAV, the full-quality format of the library. */
    class WavFile
    {
    public:
        /** The bytes of a WAV file holding the audio on `channels` identical channels. */
        static std::string encode (const MonoAudio& audio, int channels);
    };

} // namespace qsv
