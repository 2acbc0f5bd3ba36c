/*
 * Mixes the current preview into the host's output block by block and moves the playback state
 * along with it. processBlock publishes the host's position, then takes a waiting hand-over, fades
 * out the playing buffer to make way for one, or plays on. With the host running, the read
 * position is worked out afresh from its play head for each block; with it stopped, a stored
 * position runs once to the end. Both paths end in mix, which turns loop positions into buffer
 * positions, as a buffer begins at its loopStart.
 */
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
    // Kept twice: the plain copy serves the audio thread, the atomic one in the playback front is
    // read by the worker when it prepares a buffer.
    sampleRate = rate;
    playback.setSampleRate (rate);
}

//==============================================================================
void QlsPreviewEngine::processBlock (juce::AudioBuffer<float>& hostBuffer,
    const juce::AudioPlayHead::CurrentPositionInfo& positionInfo,
    bool syncEnabled,
    double captureStartPpq) noexcept
{
    // Points at the caller's object, so it is good for this block only; continuePlayback and the
    // paths below it read it.
    position = &positionInfo;
    sync = syncEnabled;
    captureStart = captureStartPpq;

    // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3.
    auto bar = positionInfo.timeSigNumerator * 4.0 / positionInfo.timeSigDenominator;
    playback.hostPlaying.store (positionInfo.isPlaying && positionInfo.bpm > 0.0, std::memory_order_release);
    playback.hostPpq.store (positionInfo.ppqPosition, std::memory_order_release);
    playback.hostBarQuarters.store (bar > 0.0 ? bar : 4.0, std::memory_order_release);
    playback.syncStartPpq.store (syncEnabled ? captureStartPpq : -1.0, std::memory_order_release);

    auto& state = playback.state;

    // The acquire pairs with the worker's release, so the pending slot is touched only after the
    // flag shows it is filled.
    if (playback.bufferPending.load (std::memory_order_acquire) == 1)
    {
        const auto current = state.load (std::memory_order_acquire);

        if (current == PlaybackState::idle)
        {
            // The timer freed the old buffer before it set idle, so this deletes nothing.
            playback.currentBuffer = std::move (playback.pendingBuffer);
            // Cleared after the move, since a clear flag tells the worker that the slot is free to
            // fill again.
            playback.bufferPending.store (0, std::memory_order_release);
            previewPosition = playback.currentBuffer != nullptr ? playback.currentBuffer->loopStart : 0;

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
            // The flag stays set here: this block fades the old buffer out, and the hand-over is
            // taken in a later block, once the state is back to idle.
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

    const auto& audio = playback.currentBuffer->audio;

    if (audio.getNumSamples() == 0 || audio.getNumChannels() == 0 || position == nullptr)
        return;

    if (position->isPlaying && position->bpm > 0.0)
        playInStep (hostBuffer, fadeOut);
    else
        playWhileStopped (hostBuffer, fadeOut);
}

//==============================================================================
void QlsPreviewEngine::playWhileStopped (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept
{
    const auto& preview = *playback.currentBuffer;
    const auto length = preview.audio.getNumSamples();
    // Swapping in -1 uses up the seek, so one request moves the position once.
    const auto seek = playback.seekRequest.exchange (-1.0f, std::memory_order_acq_rel);

    if (seek >= 0.0f)
        previewPosition = juce::jlimit (0, length, (int) (seek * (float) length));

    const auto count = juce::jmin (hostBuffer.getNumSamples(), length - previewPosition);

    // With no bars to keep to, a buffer still filling is waited for rather than skipped.
    if (! fadeOut && ! preview.isComplete())
    {
        // Frames are written from loopStart onwards. With length 1000 and loopStart 600, loop
        // position 100 is buffer index (100 - 600 + 1000) % 1000 = 500.
        const auto index = (previewPosition - preview.loopStart + length) % length;

        // The position is not advanced, so the next block tries the same frames again.
        if (index + count > preview.ready.load (std::memory_order_acquire))
            return;
    }

    mix (hostBuffer, 0, previewPosition, count, fadeOut);
    previewPosition += count;

    // A faded block is the last of this buffer anyway; the caller marks it stopped.
    if (previewPosition >= length && ! fadeOut)
        playback.state.store (PlaybackState::ended, std::memory_order_release);
}

double QlsPreviewEngine::loopLengthInQuarters (double beats, double bar) noexcept
{
    // In 4/4, 7 beats do not fit 1 bar (4) but fit 2, giving 8.
    for (const auto bars : { 1.0, 2.0, 4.0, 8.0, 16.0 })
        if (bars * bar >= beats)
            return bars * bar;

    // Beyond 16 bars: 70 beats in 4/4 is 4.375 groups of 4 bars, rounded up to 5, giving 80.
    return std::ceil (beats / bar / 4.0) * 4.0 * bar;
}

int QlsPreviewEngine::loopPosition (double ppq, double bpm, double bar, double syncStartPpq, int length, double rate) noexcept
{
    if (length <= 0 || ! (bpm > 0.0))
        return 0;

    // Rounded down so that a few surplus frames do not push a 4-beat loop into the next larger
    // size.
    const auto beats = std::floor ((double) length / rate * bpm / 60.0);
    const auto loopLength = loopLengthInQuarters (beats, bar > 0.0 ? bar : 4.0);

    // Loop starts fall on the bar where the last capture started.
    if (syncStartPpq > 0.0)
        ppq = ppq - std::fmod (syncStartPpq, loopLength) + loopLength;

    // At 120 bpm and 48000 Hz, ppq 5 in a 4-quarter loop is 1 quarter in, frame 24000. The
    // remainder by length lets a buffer shorter than the loop repeat inside it.
    auto start = juce::roundToInt (std::fmod (ppq, loopLength) * 60.0 / bpm * rate) % length;

    // fmod keeps the sign of a count-in position; the read stays inside the buffer.
    return start < 0 ? start + length : start;
}

void QlsPreviewEngine::playInStep (juce::AudioBuffer<float>& hostBuffer, bool fadeOut) noexcept
{
    const auto length = playback.currentBuffer->audio.getNumSamples();
    const auto blockLength = hostBuffer.getNumSamples();
    const auto bar = position->timeSigNumerator * 4.0 / position->timeSigDenominator;
    const auto start = loopPosition (position->ppqPosition, position->bpm, bar, sync ? captureStart : -1.0, length, sampleRate);

    const auto count = juce::jmin (blockLength, length - start);
    mix (hostBuffer, 0, start, count, fadeOut);
    previewPosition = start + count;

    // A fading block stops at the loop's end, because the ramp has reached silence there.
    if (previewPosition < length || fadeOut)
        return;

    // Repeats as often as needed, as a very short loop can fit into one block several times.
    for (int done = count; done < blockLength;)
    {
        const auto more = juce::jmin (blockLength - done, length);
        mix (hostBuffer, done, 0, more, false);
        done += more;
    }

    // Matters only if the host stops next; while it plays, the position is recomputed.
    previewPosition = 0;
}

void QlsPreviewEngine::mix (juce::AudioBuffer<float>& hostBuffer, int hostStart, int loopStart, int count, bool fadeOut) noexcept
{
    const auto& preview = *playback.currentBuffer;
    const auto& source = preview.audio;
    const auto length = source.getNumSamples();
    const auto volume = playback.volumeDb.load (std::memory_order_relaxed);
    // Decibels to linear gain: -20 gives 0.1, and -100 or less is silence.
    const auto gain = volume > -100.0f ? std::pow (10.0f, volume * 0.05f) : 0.0f;

    playback.progress.store ((float) loopStart / (float) length, std::memory_order_relaxed);

    if (auto* progress = playback.uiProgressCallbackRateLimit.get())
        progress->markPending();

    if (count <= 0)
        return;

    // Pairs with the worker's release store: frames below this count are fully written.
    const auto ready = preview.ready.load (std::memory_order_acquire);
    auto index = loopStart - preview.loopStart;

    if (index < 0)
        index += length;

    // The buffer begins inside the loop, so the run may reach its end and go on from its start.
    // Only the source's samples are read, never its clear flag, which the worker may still write.
    for (int done = 0; done < count;)
    {
        const auto run = juce::jmin (count - done, length - index);
        // With index 900, run 100 and ready 950, 50 frames sound; a negative difference gives
        // none.
        const auto audible = juce::jlimit (0, run, ready - index);

        if (audible > 0)
        {
            hostBuffer.setNotClear();

            for (int channel = 0; channel < hostBuffer.getNumChannels(); ++channel)
            {
                // A mono preview feeds every host channel; source channels beyond the host's count
                // are left out.
                const auto sourceChannel = channel % source.getNumChannels();

                // The ramp is measured over the whole count, so it carries on across the buffer's
                // end: with 512 frames split at 128, the gain factor goes 1 to 0.75, then 0.75 to
                // 0.
                if (fadeOut)
                    hostBuffer.addFromWithRamp (channel, hostStart + done, source.getReadPointer (sourceChannel, index), audible,
                        gain * (1.0f - (float) done / (float) count), gain * (1.0f - (float) (done + audible) / (float) count));
                else
                    hostBuffer.addFrom (channel, hostStart + done, source.getReadPointer (sourceChannel, index), audible, gain);
            }
        }

        // Advances by the full run, silent frames included, so that what follows stays in time.
        done += run;
        index = 0;
    }
}
