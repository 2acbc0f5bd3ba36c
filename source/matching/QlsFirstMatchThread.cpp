/*
 * Gets one upload file out of a capture, either from the encoder that followed it or by encoding
 * it whole, and sends it through sendForMatches. The capture is released only after a successful
 * send, so another run can start from it again.
 */
#include "QlsFirstMatchThread.h"

#include "audio/QlsUploadFile.h"
#include "matching/QlsMatcher.h"

QlsFirstMatchThread::QlsFirstMatchThread (QuilloraApi& apiToUse, QlsMatcher& owner, const QlsFilterChoices& initialChoices, std::unique_ptr<juce::AudioBuffer<float>> capture, int samples, double rate, double bpm, std::unique_ptr<QlsUploadEncoder> followingEncoder)
    : QlsMatchThread ("QlsFirstMatchThread", apiToUse, owner, initialChoices, bpm),
      recording (std::move (capture)),
      encoder (std::move (followingEncoder)),
      recordedSamples (samples),
      sampleRate (rate)
{
}

QlsFirstMatchThread::~QlsFirstMatchThread()
{
    // Stops the run before recording and encoder are destroyed, since run() uses both.
    stopThread (stopTimeoutMs);
}

void QlsFirstMatchThread::run()
{
    if (threadShouldExit())
        return;

    if (recording == nullptr)
    {
        juce::Logger::writeToLog ("Tried to match null sample.");
        return;
    }

    juce::File encoded;

    if (encoder != nullptr)
    {
        encoded = encoder->finish (recordedSamples);
        // Used once: the next run finds no encoder and encodes the capture whole.
        encoder.reset();

        if (threadShouldExit())
        {
            encoded.deleteFile();
            return;
        }
    }

    // An empty File means there was no encoder or it produced nothing, so the capture is encoded
    // below.
    if (encoded != juce::File())
    {
        if (sendForMatches (encoded.getFullPathName()))
            recording.reset();

        return;
    }

    const auto file = QlsUploadFile::chooseFile();
    juce::Logger::writeToLog ("Writing ogg to " + file.getFullPathName());

    if (! QlsUploadFile::writeOgg (QlsUploadFile::prepare (*recording, recordedSamples, sampleRate), sampleRate, file))
    {
        // Nothing is sent: the service would only see a broken or missing file.
        juce::Logger::writeToLog ("Could not write the upload file " + file.getFullPathName());
        file.deleteFile();
        matcher.workerFailed (writeFailedMessage, getRequest());
        return;
    }

    if (threadShouldExit())
        return;

    if (sendForMatches (file.getFullPathName()))
        recording.reset();
}
