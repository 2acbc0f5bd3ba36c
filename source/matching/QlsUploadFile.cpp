/*
 * Turns a recording into an Ogg Vorbis file for upload. One step repeats short audio to a minimum
 * length and raises its level, another picks a free path, and the last encodes a buffer to a given
 * path. The functions share no state, and levels are linear gains rather than decibels.
 */
#include "QlsUploadFile.h"

#include "core/QlsFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

float QlsUploadFile::silenceLevel()
{
    // This is -50 dB as a gain: 10^(-50/20), about 0.00316.
    static const auto level = (float) std::pow (10.0, -2.5);
    return level;
}

float QlsUploadFile::targetPeak()
{
    // This is -3 dB, about 0.708, which leaves headroom below full scale.
    static const auto level = (float) std::pow (10.0, -0.15);
    return level;
}

float QlsUploadFile::peak (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Clamping keeps the scan inside the buffer; a zero or negative count gives a peak of 0.
    const auto count = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    float largest = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        largest = juce::jmax (largest, buffer.getMagnitude (channel, 0, count));

    return largest;
}

juce::AudioBuffer<float> QlsUploadFile::prepare (const juce::AudioBuffer<float>& recording, int recordedSamples, double sampleRate)
{
    const auto recorded = juce::jlimit (0, recording.getNumSamples(), recordedSamples);
    const auto channels = recording.getNumChannels();
    const auto minimum = (int) (sampleRate * minimumSeconds);

    // Whole copies only: a repeat that stops mid-bar would give the service a false groove.
    auto length = recorded;

    // With nothing recorded, length would never grow and the loop would not end, so the result
    // stays empty. For 30 samples and a minimum of 100, length goes 30, 60, 90, 120.
    if (recorded > 0)
        while (length < minimum)
            length += recorded;

    juce::AudioBuffer<float> upload (channels, length);

    for (int start = 0; start < length; start += recorded)
        for (int channel = 0; channel < channels; ++channel)
            upload.copyFrom (channel, start, recording, channel, 0, recorded);

    const auto loudest = peak (recording, recorded);

    // The gain only ever raises: a peak of 0.354 is roughly doubled, while louder or near-silent
    // recordings keep their level.
    if (loudest > quietestRaised && loudest < targetPeak())
        upload.applyGain (targetPeak() / loudest);

    return upload;
}

juce::File QlsUploadFile::chooseFile()
{
    const auto folder = documentFolder ("outgoing");

    if (folder.isDirectory())
        return folder.getNonexistentChildFile ("Quil", ".ogg", false);

    // Going through juce::uint32 keeps a negative draw to eight hex digits: -1 becomes ffffffff.
    const auto number = (juce::int64) (juce::uint32) juce::Random::getSystemRandom().nextInt();
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile ("temp_" + juce::String::toHexString (number), ".ogg", false);
}

bool QlsUploadFile::writeOgg (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    // The upload is written under a temporary name and renamed when complete, so a file called
    // "Quil….ogg" is always a whole recording.
    juce::TemporaryFile temporary (target);

    {
        // The enclosing scope destroys the writer, and with it the stream, before the rename,
        // since Windows will not move a file that is still open.
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 32768);

        if (stream->failedToOpen())
            return false;

        juce::Logger::writeToLog ("Location created.");

        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(),
            sampleRate,
            (unsigned int) audio.getNumChannels(),
            16,
            {},
            format.getQualityOptions().indexOf (qualityName)));

        if (writer == nullptr)
            return false;

        // Released only after the null check: when no writer is made, the stream is still ours to
        // delete.
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;

        writer->flush();
        juce::Logger::writeToLog ("Ogg written.");
    }

    return temporary.overwriteTargetFileWithTemporary();
}
