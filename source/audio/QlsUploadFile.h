#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
/** Turns a capture into the Ogg Vorbis file that is sent for matching.

    A quiet capture is raised to a fixed peak (the service's analysis expects a healthy level), a
    short one is repeated until it lasts at least eight seconds (the service needs that much to
    find a key and a groove), and the result is encoded at the writer's "128 kbps" quality.

    Every function is free of shared state: any thread but the audio thread.
*/
class QlsUploadFile
{
public:
    /** A peak at or below this counts as silence (-50 dBFS). */
    static float silenceLevel();

    /** The peak a quiet capture is raised to (-3 dBFS). */
    static float targetPeak();

    static constexpr float quietestRaised = 0.00001f;
    static constexpr double minimumSeconds = 8.0;

    /** Largest absolute sample value over every channel of the first numSamples samples. */
    static float peak (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** The gain prepare applies to a capture whose peak is `loudest`. */
    static float gainFor (float loudest);

    /** The length prepare gives a capture of `recordedSamples` samples: whole copies of it, at
        least minimumSeconds long. */
    static int uploadLength (int recordedSamples, double sampleRate);

    /** The first recordedSamples samples of recording, raised when quiet (a peak above
        quietestRaised and below targetPeak) and repeated whole until they last at least
        minimumSeconds. */
    static juce::AudioBuffer<float> prepare (const juce::AudioBuffer<float>& recording, int recordedSamples, double sampleRate);

    /** A new file in the document folder's "outgoing" ("Quil.ogg", "Quil2.ogg", ...), or in the
        system's temporary folder ("temp_<hex>.ogg") when that folder cannot be made. The name is
        claimed by creating the file empty, so no other instance can choose it too; the caller
        deletes it if the upload is not written. */
    static juce::File chooseFile();

    /** Encodes the whole buffer as Ogg Vorbis, 16 bits, "128 kbps", without metadata, into a
        temporary sibling of target that replaces target once complete. False when the file cannot
        be opened, the encoder refuses the format or the file cannot be put in place; target is
        then left as it was. */
    static bool writeOgg (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target);

    /** The quality option the upload is written with. */
    static constexpr const char* qualityName = "128 kbps";

    //==============================================================================
    /** The encoder behind writeOgg, for audio that arrives in parts: each write appends to a
        temporary sibling of the target, and commit puts the whole file in place. Dropped without
        a commit, it leaves the target as it was. One thread at a time. */
    class Writer
    {
    public:
        Writer (const juce::File& target, double sampleRate, int numChannels);

        /** False when the file could not be opened or the encoder refused the format. */
        bool isOpen() const noexcept { return writer != nullptr; }

        bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

        /** Flushes, closes and renames the file over the target. */
        bool commit();

    private:
        juce::TemporaryFile temporary;
        std::unique_ptr<juce::AudioFormatWriter> writer;

        JUCE_DECLARE_NON_COPYABLE (Writer)
    };
};
