#include "QlsPreviewEngine.h"

#include <cmath>

namespace
{
    // Once per process: the path is a fault, and the audio thread logs only on rare faults.
    std::atomic<bool> missingSourceLogged { false };
}

QlsPreviewEngine::QlsPreviewEngine (QlsPlayback& owner)
    : playback (owner)
{
}

void QlsPreviewEngine::prepare (double rate)
{
    sampleRate = rate;
    playback.setSampleRate (rate);
}

//==============================================================================
void QlsPreviewEngine::processBlock (juce::AudioBuffer<float>& hostBuffer,
    const juce::AudioPlayHead::CurrentPositionInfo& positionInfo,
    bool syncEnabled,
    double captureStartPpq) noexcept
{
    position = &positionInfo;
    sync = syncEnabled;
    captureStart = captureStartPpq;

    auto& state = playback.state;

    if (playback.bufferPending.load (std::memory_order_acquire) == 1)
    {
        const auto current = state.load (std::memory_order_acquire);

        if (current == PlaybackState::idle)
        {
            // The timer freed the old buffer before it set idle, so this deletes nothing.
            playback.currentBuffer = std::move (playback.pendingBuffer);
            playback.bufferPending.store (0, std::memory_order_release);
            previewPosition = 0;

            if (playback.currentBuffer != nullptr)
            {
                state.store (PlaybackState::playing, std::memory_order_release);
                continuePlayback (hostBuffer, false);
            }
            else
            {
                state.store (PlaybackState::stopped, std::memory_order_release);
            }
        }
        else if (current == PlaybackState::playing)
        {
            continuePlayback (hostBuffer, true);
            state.store (PlaybackState::stopped, std::memory_order_release);
        }
    }
    else if (state.load (std::memory_order_acquire) == PlaybackState::playing)
    {
        continuePlayback (hostBuffer, false);
    }
}

void QlsPreviewEngine::continuePlayback (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept
{
    if (playback.currentBuffer == nullptr)
    {
        if (! missingSourceLogged.exchange (true))
            juce::Logger::writeToLog ("QlsProcessor::continuePlayback source == nullptr");
        return;
    }

    if (playback.currentBuffer->getNumSamples() == 0 || playback.currentBuffer->getNumChannels() == 0 || position == nullptr)
        return;

    if (position->isPlaying && position->bpm > 0.0)
        playInStep (hostBuffer, fadeOut);
    else
        playWhileStopped (hostBuffer, fadeOut);
}

//==============================================================================
void QlsPreviewEngine::playWhileStopped (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept
{
    const auto length = playback.currentBuffer->getNumSamples();
    const auto seek = playback.seekRequest.exchange (-1.0f, std::memory_order_acq_rel);

    if (seek >= 0.0f)
        previewPosition = juce::jlimit (0, length, (int) (seek * (float) length));

    const auto count = juce::jmin (hostBuffer.getNumSamples(), length - previewPosition);
    mix (hostBuffer, 0, previewPosition, count, fadeOut);
    previewPosition += count;

    // A faded block is the last of this buffer anyway; the caller marks it stopped.
    if (previewPosition >= length && ! fadeOut)
        playback.state.store (PlaybackState::ended, std::memory_order_release);
}

double QlsPreviewEngine::loopLengthInQuarters (double beats, double bar) noexcept
{
    for (const auto bars : { 1.0, 2.0, 4.0, 8.0, 16.0 })
        if (bars * bar >= beats)
            return bars * bar;

    return std::ceil (beats / bar / 4.0) * 4.0 * bar;
}

void QlsPreviewEngine::playInStep (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept
{
    const auto length = playback.currentBuffer->getNumSamples();
    const auto blockLength = hostBuffer.getNumSamples();
    const auto bpm = position->bpm;

    const auto beats = std::floor ((double) length / sampleRate * bpm / 60.0);
    auto bar = position->timeSigNumerator * 4.0 / position->timeSigDenominator;

    if (! (bar > 0.0))
        bar = 4.0;

    const auto loopLength = loopLengthInQuarters (beats, bar);
    auto ppq = position->ppqPosition;

    // Loop starts fall on the bar where the last capture started.
    if (sync && captureStart > 0.0)
        ppq = ppq - std::fmod (captureStart, loopLength) + loopLength;

    auto start = juce::roundToInt (std::fmod (ppq, loopLength) * 60.0 / bpm * sampleRate) % length;

    // fmod keeps the sign of a count-in position; the read stays inside the buffer.
    if (start < 0)
        start += length;

    const auto count = juce::jmin (blockLength, length - start);
    mix (hostBuffer, 0, start, count, fadeOut);
    previewPosition = start + count;

    if (previewPosition < length || fadeOut)
        return;

    for (int done = count; done < blockLength;)
    {
        const auto more = juce::jmin (blockLength - done, length);
        mix (hostBuffer, done, 0, more, false);
        done += more;
    }

    previewPosition = 0;
}

void QlsPreviewEngine::mix (juce::AudioBuffer<float>& hostBuffer, int hostStart, int sourceStart, int count, bool fadeOut) noexcept
{
    const auto& source = *playback.currentBuffer;
    const auto volume = playback.volumeDb.load (std::memory_order_relaxed);
    const auto gain = volume > -100.0f ? std::pow (10.0f, volume * 0.05f) : 0.0f;

    playback.progress.store ((float) sourceStart / (float) source.getNumSamples(), std::memory_order_relaxed);

    if (auto* progress = playback.uiProgressCallbackRateLimit.get())
        progress->markPending();

    if (count <= 0)
        return;

    hostBuffer.setNotClear();

    for (int channel = 0; channel < hostBuffer.getNumChannels(); ++channel)
    {
        const auto sourceChannel = channel % source.getNumChannels();

        if (fadeOut)
            hostBuffer.addFromWithRamp (channel, hostStart, source.getReadPointer (sourceChannel, sourceStart), count, gain, 0.0f);
        else
            hostBuffer.addFrom (channel, hostStart, source, sourceChannel, sourceStart, count, gain);
    }
}
