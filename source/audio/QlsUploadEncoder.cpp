#include "QlsUploadEncoder.h"

#include <limits>

QlsUploadEncoder::QlsUploadEncoder (const juce::AudioBuffer<float>& captureToFollow, const std::atomic<int>& recordedSamples, double sampleRate)
    : juce::Thread ("QlsUploadEncoder"),
      capture (captureToFollow),
      recorded (recordedSamples),
      rate (sampleRate),
      pieceLength (juce::jmax (1024, (int) (sampleRate / 10.0))),
      piece (captureToFollow.getNumChannels(), pieceLength)
{
    // Below the host's audio thread and everything the user waits for: it only gets ahead.
    startThread (juce::Thread::Priority::low);
}

QlsUploadEncoder::~QlsUploadEncoder()
{
    signalThreadShouldExit();
    notify();
    // Never killed: a thread killed inside the encoder could leave its locks held. It checks for
    // the exit between pieces of a tenth of a second of audio.
    waitForThreadToExit (-1);
}

juce::File QlsUploadEncoder::finish (int recordedSamples)
{
    finalSamples.store (juce::jmax (0, recordedSamples), std::memory_order_release);
    notify();

    while (! waitForThreadToExit (20))
    {
        if (juce::Thread::currentThreadShouldExit())
        {
            signalThreadShouldExit();
            notify();
            waitForThreadToExit (-1);
            return {};
        }
    }

    return succeeded.load (std::memory_order_acquire) ? target : juce::File();
}

//==============================================================================
float QlsUploadEncoder::peakOf (int start, int end) const noexcept
{
    float largest = 0.0f;

    for (int channel = 0; channel < capture.getNumChannels(); ++channel)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (capture.getReadPointer (channel, start), end - start);
        largest = juce::jmax (largest, -range.getStart(), range.getEnd());
    }

    return largest;
}

bool QlsUploadEncoder::startPass (float gain)
{
    pass.reset(); // its temporary file goes with it
    encoded = 0;
    passGain = gain;
    pass = std::make_unique<QlsUploadFile::Writer> (target, rate, capture.getNumChannels());
    return pass->isOpen();
}

bool QlsUploadEncoder::encodeUpTo (int end, int sourceLength)
{
    while (encoded < end)
    {
        if (threadShouldExit())
            return false;

        const auto source = encoded % sourceLength;
        const auto count = juce::jmin (pieceLength, end - encoded, sourceLength - source);

        // The same multiplication prepare's applyGain makes, so the samples are the same.
        for (int channel = 0; channel < capture.getNumChannels(); ++channel)
            juce::FloatVectorOperations::copyWithMultiply (piece.getWritePointer (channel), capture.getReadPointer (channel, source), passGain, count);

        if (! pass->write (piece, 0, count))
            return false;

        encoded += count;
    }

    return true;
}

void QlsUploadEncoder::run()
{
    target = QlsUploadFile::chooseFile();
    juce::Logger::writeToLog ("Writing ogg to " + target.getFullPathName());

    float peak = 0.0f;
    int scanned = 0;

    while (! threadShouldExit())
    {
        const auto last = finalSamples.load (std::memory_order_acquire);
        const auto available = juce::jmin (last >= 0 ? last : recorded.load (std::memory_order_acquire), capture.getNumSamples());

        if (available > scanned)
        {
            peak = juce::jmax (peak, peakOf (scanned, available));
            scanned = available;
        }

        const auto gain = QlsUploadFile::gainFor (peak);

        if (last >= 0)
        {
            const auto complete = available > 0
                && ((pass != nullptr && gain == passGain) || startPass (gain))
                && encodeUpTo (QlsUploadFile::uploadLength (available, rate), available)
                && pass->commit();
            succeeded.store (complete, std::memory_order_release);
            break;
        }

        // A whole piece at a time: the first guess of the gain is then a tenth of a second's peak
        // rather than a block's, and the encoder is woken no more than it needs.
        if (available - encoded >= pieceLength && restarts.load (std::memory_order_relaxed) < maxRestarts)
        {
            if (pass != nullptr && gain != passGain)
            {
                restarts.fetch_add (1, std::memory_order_relaxed);
                pass.reset();
            }

            if (restarts.load (std::memory_order_relaxed) < maxRestarts
                && (pass != nullptr || startPass (gain))
                && ! encodeUpTo (available, std::numeric_limits<int>::max()))
                break;
        }

        wait (20);
    }

    pass.reset();

    if (! succeeded.load (std::memory_order_acquire))
        target.deleteFile();
}
