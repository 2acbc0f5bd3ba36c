#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class QlsUploadEncoder;

//==============================================================================
/** What the recorder needs of whoever matches its captures: the matcher implements it.

    All three are called by the recorder on the message thread.
*/
class QlsCaptureReceiver
{
public:
    virtual ~QlsCaptureReceiver() = default;

    /** True while a match is under way; the recorder refuses to arm then. */
    virtual bool isMatching() const = 0;

    /** Drops any finished or failed worker and returns to idle, ready for a new capture. */
    virtual void discardWorkerAndIdle() = 0;

    /** Takes over a finished capture: `recording` holds `recordedSamples` valid samples at the
        host's `sampleRate`, captured at the host tempo `bpm`. `encoder`, when there is one, has
        been encoding the upload of `recording` as it was captured. */
    virtual void startMatch (std::unique_ptr<juce::AudioBuffer<float>> recording,
        int recordedSamples,
        double sampleRate,
        double bpm,
        std::unique_ptr<QlsUploadEncoder> encoder = nullptr)
        = 0;
};
