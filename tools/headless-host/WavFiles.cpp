/*
 * Moves whole WAV files between disk and float buffers. Reading sizes the buffer from the file's
 * own header, and writing goes to a temporary file that takes the target's place only after all
 * samples are written.
 */
#include "WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    // The file's length is 64-bit but a buffer's is an int, so longer files are refused before the
    // cast below.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
}

bool writeFloatWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    const juce::TemporaryFile temp (file);
    {
        // The inner scope destroys the writer, which finishes and closes the file, before the
        // temporary is moved over the target.
        juce::WavAudioFormat wav;
        auto stream = temp.getFile().createOutputStream();

        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));

        if (writer == nullptr)
            return false;

        // The writer owns the stream from here on. Until it exists the unique_ptr must keep it, so
        // that a failed creation still frees it.
        stream.release();

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

juce::AudioBuffer<float> readWavFile (const juce::File& file)
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    if (! readWavFile (file, buffer, sampleRate))
        buffer.setSize (0, 0);
    return buffer;
}
