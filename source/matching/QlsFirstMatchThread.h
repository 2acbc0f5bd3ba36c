#pragma once

#include "audio/QlsUploadEncoder.h"
#include "matching/QlsMatchThread.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

//==============================================================================
/** Turns a capture into the upload file and sends it for matches ("QlsFirstMatchThread").

    The capture stays as it was handed over until a match succeeds, so that a retry prepares and
    sends the same audio again. The first run takes the file of the encoder that followed the
    capture, when there is one and it succeeded; otherwise, and on a retry, it encodes the capture
    whole.
*/
class QlsFirstMatchThread final : public QlsMatchThread
{
public:
    /** Message thread. */
    QlsFirstMatchThread (QuilloraApi& api, QlsMatcher& matcher, const QlsFilterChoices& initialChoices, std::unique_ptr<juce::AudioBuffer<float>> capture, int capturedSamples, double captureRate, double bpm, std::unique_ptr<QlsUploadEncoder> encoder = nullptr);

    /** Asks the thread to stop and waits up to 5000 ms. Message thread. */
    ~QlsFirstMatchThread() override;

    /** The capture as handed over; null once a match has succeeded. Read it only while the thread
        is not running. */
    const juce::AudioBuffer<float>* getRecording() const noexcept { return recording.get(); }
    int getRecordedSamples() const noexcept { return recordedSamples; }
    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr const char* writeFailedMessage = "Your recording could not be saved for matching. Please check that your Documents folder can be written to, then try again.";

private:
    void run() override;

    std::unique_ptr<juce::AudioBuffer<float>> recording;
    std::unique_ptr<QlsUploadEncoder> encoder; // declared after the capture it reads, so gone first
    int recordedSamples;
    double sampleRate;
};
