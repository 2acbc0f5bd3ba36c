#pragma once

#include "audio/QlsCaptureEngine.h"
#include "audio/QlsRecorder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

//==============================================================================
/** A copy of one capture exactly as the recorder holds it, for the host tests' bundle.

    The recorder hands a finished capture straight on to the matcher, so the tap copies it on the
    audio thread while it is written: after each block it copies the samples the block added to
    the recorder's buffer, which is the audio thread's own while the capture runs. In the block
    that ends the capture the buffer has already passed to the message thread, so that block's
    part is copied from the host buffer at the place the capture engine took it from (the block's
    start, for the capture ran through it).
*/
class QlsCaptureTap
{
public:
    /** Makes room for a capture of `maxSamples` stereo samples. Message thread, before the
        recorder is armed (the arming publishes the buffer to the audio thread). */
    void prepare (int maxSamples);

    /** Follows the capture through one block: `stateBefore` is the recorder's state before the
        processor's block ran, `hostBuffer` the block as the processor left it. Audio thread. */
    void afterBlock (RecorderState stateBefore,
        QlsRecorder& recorder,
        const QlsCaptureEngine& engine,
        const juce::AudioBuffer<float>& hostBuffer) noexcept;

    /** True once the capture has ended and getAudio holds all of it. Any thread. */
    bool isComplete() const noexcept { return complete.load (std::memory_order_acquire); }

    /** The captured samples; read only once isComplete. */
    const juce::AudioBuffer<float>& getAudio() const noexcept { return audio; }
    int getLength() const noexcept { return length; }

private:
    void copy (const juce::AudioBuffer<float>& source, int sourceStart, int count) noexcept;

    juce::AudioBuffer<float> audio;
    int length = 0;
    std::atomic<bool> complete { false };
};
