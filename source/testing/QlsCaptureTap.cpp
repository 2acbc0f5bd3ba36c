#include "QlsCaptureTap.h"

void QlsCaptureTap::prepare (int maxSamples)
{
    audio.setSize (2, maxSamples);
    audio.clear();
    length = 0;
    complete.store (false, std::memory_order_release);
}

void QlsCaptureTap::afterBlock (RecorderState stateBefore,
    QlsRecorder& recorder,
    const QlsCaptureEngine& engine,
    const juce::AudioBuffer<float>& hostBuffer) noexcept
{
    if (isComplete() || (stateBefore != RecorderState::armed && stateBefore != RecorderState::recording))
        return;

    const auto position = engine.getCapturePosition();

    if (position >= 0)
    {
        // Still running: the recorder's buffer belongs to this thread until the capture ends.
        if (const auto* capture = recorder.getCaptureBuffer())
            copy (*capture, length, position - length);

        return;
    }

    // Armed and still waiting for a bar line.
    if (stateBefore != RecorderState::recording)
        return;

    // Ended in this block, which the engine copied from its first sample on.
    copy (hostBuffer, 0, juce::jmin (hostBuffer.getNumSamples(), engine.getCaptureTarget() - length));
    complete.store (true, std::memory_order_release);
}

void QlsCaptureTap::copy (const juce::AudioBuffer<float>& source, int sourceStart, int count) noexcept
{
    count = juce::jmin (count, audio.getNumSamples() - length, source.getNumSamples() - sourceStart);

    if (count <= 0)
        return;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        audio.copyFrom (channel, length, source, juce::jmin (channel, source.getNumChannels() - 1), sourceStart, count);

    length += count;
}
