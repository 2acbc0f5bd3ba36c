#include "QlsLoopFileDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

QlsLoopFileDecoder::Decoded QlsLoopFileDecoder::decode (const juce::File& file, const std::function<bool()>& shouldAbort)
{
    // WAV, AIFF, FLAC, Ogg Vorbis, then the platform's decoders, in the order registered.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels == 0 || reader->sampleRate <= 0.0)
        return {};

    const auto length = reader->lengthInSamples;

    if (length <= 0 || length > std::numeric_limits<int>::max())
        return {};

    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) length);

    for (juce::int64 position = 0; position < length; position += samplesPerStep)
    {
        if (shouldAbort != nullptr && shouldAbort())
            return {};

        const auto count = (int) juce::jmin ((juce::int64) samplesPerStep, length - position);

        if (! reader->read (buffer.get(), (int) position, count, position, true, true))
            return {};
    }

    return { std::move (buffer), reader->sampleRate };
}
