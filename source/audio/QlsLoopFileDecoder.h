#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/** A loop's audio file read into memory: WAV, AIFF, FLAC and Ogg Vorbis, then whatever the
    platform's own decoders read.
*/
struct QlsLoopFileDecoder
{
    struct Decoded
    {
        std::unique_ptr<juce::AudioBuffer<float>> buffer; // none when the file could not be read
        double sampleRate = 0.0;
    };

    /** Samples read per step; shouldAbort is asked before each step. */
    static constexpr int samplesPerStep = 4096;

    /** Decodes file with its own channel count, length and rate. Gives no buffer for a file no
        decoder reads, an empty or over-long file, or when shouldAbort answers true. Any thread
        but the audio thread. */
    static Decoded decode (const juce::File& file, const std::function<bool()>& shouldAbort);
};
