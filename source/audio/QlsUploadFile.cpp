#include "QlsUploadFile.h"

#include "core/QlsFolders.h"
#include "core/QlsRandom.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    /** Creates `file` empty unless something already has its name. Two instances capturing at the
        same moment would otherwise both pick the first free name and one upload would replace the
        other, so a later re-send could carry the other track's audio. */
    bool claimName (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);

        if (fd < 0)
            return false;

        ::close (fd);
        return true;
    }

    template <typename NextName>
    juce::File claimNewFile (NextName&& nextName)
    {
        for (int attempt = 0;; ++attempt)
        {
            const auto file = nextName();

            // Anything but a lost race (an unwritable folder, say) is left for the writer to report.
            if (claimName (file) || errno != EEXIST || attempt == 99)
                return file;
        }
    }
}

float QlsUploadFile::silenceLevel()
{
    static const auto level = (float) std::pow (10.0, -2.5);
    return level;
}

float QlsUploadFile::targetPeak()
{
    static const auto level = (float) std::pow (10.0, -0.15);
    return level;
}

float QlsUploadFile::peak (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto count = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    float largest = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        largest = juce::jmax (largest, buffer.getMagnitude (channel, 0, count));

    return largest;
}

float QlsUploadFile::gainFor (float loudest)
{
    return loudest > quietestRaised && loudest < targetPeak() ? targetPeak() / loudest : 1.0f;
}

int QlsUploadFile::uploadLength (int recordedSamples, double sampleRate)
{
    const auto minimum = (int) (sampleRate * minimumSeconds);

    // Whole copies only: a repeat that stops mid-bar would give the service a false groove.
    auto length = juce::jmax (0, recordedSamples);

    if (recordedSamples > 0)
        while (length < minimum)
            length += recordedSamples;

    return length;
}

juce::AudioBuffer<float> QlsUploadFile::prepare (const juce::AudioBuffer<float>& recording, int recordedSamples, double sampleRate)
{
    const auto recorded = juce::jlimit (0, recording.getNumSamples(), recordedSamples);
    const auto channels = recording.getNumChannels();
    const auto length = uploadLength (recorded, sampleRate);

    juce::AudioBuffer<float> upload (channels, length);

    for (int start = 0; start < length; start += recorded)
        for (int channel = 0; channel < channels; ++channel)
            upload.copyFrom (channel, start, recording, channel, 0, recorded);

    upload.applyGain (gainFor (peak (recording, recorded)));
    return upload;
}

juce::File QlsUploadFile::chooseFile()
{
    const auto folder = documentFolder ("outgoing");

    if (folder.isDirectory())
        return claimNewFile ([&folder]
            { return folder.getNonexistentChildFile ("Quil", ".ogg", false); });

    return claimNewFile ([]
        {
            const auto number = (juce::int64) (juce::uint32) qls::withSystemRandom ([] (juce::Random& r)
                { return r.nextInt(); });
            return juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getNonexistentChildFile ("temp_" + juce::String::toHexString (number), ".ogg", false); });
}

bool QlsUploadFile::writeOgg (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    Writer writer (target, sampleRate, audio.getNumChannels());
    return writer.isOpen() && writer.write (audio, 0, audio.getNumSamples()) && writer.commit();
}

//==============================================================================
// The upload is written under a temporary name and renamed when complete, so a file called
// "Quil….ogg" is always a whole recording.
QlsUploadFile::Writer::Writer (const juce::File& target, double sampleRate, int numChannels)
    : temporary (target)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 32768);

    if (stream->failedToOpen())
        return;

    juce::Logger::writeToLog ("Location created.");

    juce::OggVorbisAudioFormat format;
    const std::lock_guard<std::mutex> randomHeld (qls::systemRandomLock()); // the writer draws its stream number
    writer.reset (format.createWriterFor (stream.get(),
        sampleRate,
        (unsigned int) numChannels,
        16,
        {},
        format.getQualityOptions().indexOf (qualityName)));

    if (writer != nullptr)
        stream.release(); // the writer owns it now
}

bool QlsUploadFile::Writer::write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, startSample, numSamples);
}

bool QlsUploadFile::Writer::commit()
{
    if (writer == nullptr)
        return false;

    writer->flush();
    writer.reset(); // closes the file: the encoder writes its last pages as it goes
    juce::Logger::writeToLog ("Ogg written.");
    return temporary.overwriteTargetFileWithTemporary();
}
