#pragma once

#include "audio/QlsCaptureReceiver.h"

//==============================================================================
/** Keeps the last finished capture until something that matches captures takes its place in the
    context. Never matching, so arming is always allowed. Message thread.
*/
class QlsCaptureInbox : public QlsCaptureReceiver
{
public:
    struct Capture
    {
        std::unique_ptr<juce::AudioBuffer<float>> recording;
        int recordedSamples = 0;
        double sampleRate = 0.0;
        double bpm = 0.0;
    };

    bool isMatching() const override { return false; }
    void discardWorkerAndIdle() override {}

    void startMatch (std::unique_ptr<juce::AudioBuffer<float>> recording, int recordedSamples, double sampleRate, double bpm) override
    {
        last = Capture { std::move (recording), recordedSamples, sampleRate, bpm };
        ++received;
    }

    /** The last capture handed over (its recording is null if none came yet). */
    const Capture& lastCapture() const noexcept { return last; }

    /** Number of captures handed over so far. */
    int capturesReceived() const noexcept { return received; }

private:
    Capture last;
    int received = 0;
};
