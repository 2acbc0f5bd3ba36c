#pragma once

#include "audio/QlsUploadFile.h"

#include <atomic>

//==============================================================================
/** Encodes a capture into its upload file while the capture is still being recorded, so that the
    match can be sent moments after the last bar instead of after a whole encode (about 1 % of
    the capture's duration).

    The file is the one QlsUploadFile::prepare and writeOgg would make of the finished capture:
    the same gain, the same repeats. The gain depends on the whole capture's peak, so it is
    guessed from the peak so far, and the encoding starts over whenever a louder passage changes
    it; after maxRestarts guesses it waits for the end and encodes once. A capture at least as
    loud as QlsUploadFile::targetPeak, which is most music, never starts over once that loud.

    The audio thread writes the capture and then publishes how many samples are written
    (`recorded`, release); this thread reads only samples below that count (acquire) and only
    through raw channel pointers, never the buffer's own flags, which the audio thread writes.
*/
class QlsUploadEncoder : private juce::Thread
{
public:
    /** Starts following `capture`, which must outlive this object, at the host's `sampleRate`.
        Message thread. */
    QlsUploadEncoder (const juce::AudioBuffer<float>& capture, const std::atomic<int>& recorded, double sampleRate);

    /** Stops the encoding (within one piece of it) and deletes an unfinished file. */
    ~QlsUploadEncoder() override;

    /** The capture has ended with `recordedSamples` samples: encodes what is left and returns
        the finished upload file, or an empty File when it could not be written or the calling
        thread was asked to exit meanwhile. Once only, from the thread that sends the match. */
    juce::File finish (int recordedSamples);

    double getSampleRate() const noexcept { return rate; }

    /** Times the encoding started over because the capture grew louder. */
    int getRestarts() const noexcept { return restarts.load (std::memory_order_relaxed); }

    static constexpr int maxRestarts = 3;

private:
    void run() override;

    /** Encodes the upload's samples from `encoded` up to `end` in the current pass; the upload
        repeats the capture's first `sourceLength` samples. False when writing failed or the
        thread must exit. */
    bool encodeUpTo (int end, int sourceLength);
    bool startPass (float gain);
    float peakOf (int start, int end) const noexcept;

    const juce::AudioBuffer<float>& capture;
    const std::atomic<int>& recorded;
    const double rate;
    const int pieceLength;

    std::atomic<int> finalSamples { -1 };
    std::atomic<int> restarts { 0 };
    std::atomic<bool> succeeded { false };

    // The encoding thread's own.
    juce::File target;
    std::unique_ptr<QlsUploadFile::Writer> pass;
    float passGain = 1.0f;
    int encoded = 0;
    juce::AudioBuffer<float> piece;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsUploadEncoder)
};
