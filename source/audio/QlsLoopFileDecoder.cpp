#include "QlsLoopFileDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

QlsLoopFileDecoder::Decoded QlsLoopFileDecoder::decode (const juce::File& file, const std::function<bool()>& shouldAbort)
{
    // WAV, AIFF, FLAC, Ogg Vorbis, then the platform's decoders, tried on the content in the
    // order registered rather than chosen by the file's extension: the store names every preview
    // ".ogg" whatever the service sent.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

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
