#include "QlsRecorder.h"

QlsRecorder::QlsRecorder (QlsCaptureReceiver& receiver, BarCountSource barCountSource)
    : matcher (receiver),
      readBarsToMatch (std::move (barCountSource))
{
    startTimer (idleTickMs);
    handOver();
}

QlsRecorder::~QlsRecorder()
{
    shutDown();
}

void QlsRecorder::shutDown()
{
    stopTimer();
    encoder.reset(); // it reads the buffer
    bufferLength.store (0, std::memory_order_release);
    buffer.reset();
}

//==============================================================================
void QlsRecorder::waitForInput()
{
    if (getState() != RecorderState::ready)
        return;

    if (matcher.isMatching())
    {
        juce::Logger::writeToLog ("QlsRecorder::waitForInput() called whilst matching still underway");
        return;
    }

    recordedSamples = 0;
    recordedSampleRate = 0.0;
    recordedBpm = 0.0;
    matcher.discardWorkerAndIdle();
    barsToMatch.store (readBarsToMatch != nullptr ? readBarsToMatch() : defaultBarsToMatch, std::memory_order_relaxed);
    recordedSoFar.store (0, std::memory_order_relaxed);

    // Cleared here, not left to the first writes: the audio thread must not meet fresh pages.
    const auto length = getMaxSamples();
    auto fresh = std::make_unique<juce::AudioBuffer<float>> (2, length);
    fresh->clear();
    buffer = std::move (fresh);
    bufferLength.store (length, std::memory_order_release);
    state.store (RecorderState::armed, std::memory_order_release);

    // The user waits for the matches from the last bar on; an idle tick would add up to half a
    // second before the match even starts.
    startTimer (captureTickMs);
}

void QlsRecorder::cancelCapture()
{
    auto current = getState();

    if (current != RecorderState::armed && current != RecorderState::recording)
        return;

    // The flag goes first: if the audio thread finishes the capture before the state below can
    // change, the capture is still thrown away.
    discard.store (true, std::memory_order_release);

    while (current == RecorderState::armed || current == RecorderState::recording)
        if (state.compare_exchange_weak (current, RecorderState::stopping, std::memory_order_acq_rel))
            break;
}

void QlsRecorder::setMaxSamples (int samples)
{
    maxSamples.store (samples, std::memory_order_release);

    const auto current = bufferLength.load (std::memory_order_acquire);

    if (current > 0 && current < samples)
        juce::Logger::writeToLog ("Sample Buffer was too short! required samples: " + juce::String (samples));
}

//==============================================================================
bool QlsRecorder::beginRecording (double sampleRate) noexcept
{
    captureRate.store (sampleRate, std::memory_order_relaxed);
    auto expected = RecorderState::armed;
    return state.compare_exchange_strong (expected, RecorderState::recording, std::memory_order_acq_rel);
}

void QlsRecorder::finishCapture (int samples, double sampleRate, double bpm) noexcept
{
    if (getState() == RecorderState::stopping || samples / sampleRate < minimumSeconds)
        discard.store (true, std::memory_order_release);

    recordedSamples = juce::jmax (0, samples);
    recordedSampleRate = sampleRate;
    recordedBpm = bpm;

    // Only this thread leaves recording and stopping, so no other writer can be overtaken here.
    state.store (RecorderState::finished, std::memory_order_release);
}

void QlsRecorder::handOver()
{
    switch (getState())
    {
        case RecorderState::idle:
            discard.store (false, std::memory_order_release);
            state.store (RecorderState::ready, std::memory_order_release);

            if (isTimerRunning() && getTimerInterval() != idleTickMs)
                startTimer (idleTickMs);
            break;

        case RecorderState::recording:
            if (encoder == nullptr && buffer != nullptr)
                encoder = std::make_unique<QlsUploadEncoder> (*buffer, recordedSoFar, captureRate.load (std::memory_order_relaxed));
            break;

        case RecorderState::finished:
            bufferLength.store (0, std::memory_order_release);

            if (! discard.load (std::memory_order_acquire))
                matcher.startMatch (std::move (buffer), recordedSamples, recordedSampleRate, recordedBpm, std::move (encoder));

            encoder.reset(); // before the buffer it reads
            buffer.reset();
            state.store (RecorderState::idle, std::memory_order_release);
            break;

        case RecorderState::ready:
        case RecorderState::armed:
        case RecorderState::stopping:
            break;
    }
}
