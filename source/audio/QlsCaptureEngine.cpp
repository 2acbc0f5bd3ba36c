#include "QlsCaptureEngine.h"

#include <cmath>

QlsBandMeter::QlsBandMeter (double sampleRate)
{
    // A half-life of 30 ms; the normaliser makes a steady input read as its mean square.
    const auto a = std::pow (2.0, -1.0 / (0.03 * sampleRate));
    coefficient = (float) a;
    normaliser = (float) (1.0 / (1.0 / a - 1.0));
}

//==============================================================================
QlsCaptureEngine::QlsCaptureEngine (QlsRecorder& recorderToFeed)
    : recorder (recorderToFeed)
{
}

void QlsCaptureEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    recorder.setMaxSamples (juce::roundToInt (newSampleRate * 2.0 * 60.0));

    for (auto& bandMeter : bandMeters)
        bandMeter = QlsBandMeter (newSampleRate);

    lowPass180.setCoefficients (juce::IIRCoefficients::makeLowPass (newSampleRate, 180.0));
    highPass2000.setCoefficients (juce::IIRCoefficients::makeHighPass (newSampleRate, 2000.0));
    highPass180.setCoefficients (juce::IIRCoefficients::makeHighPass (newSampleRate, 180.0));
    lowPass2000.setCoefficients (juce::IIRCoefficients::makeLowPass (newSampleRate, 2000.0));

    for (auto* filter : { &lowPass180, &highPass2000, &highPass180, &lowPass2000 })
        filter->reset();
}

//==============================================================================
bool QlsCaptureEngine::processBlock (const juce::AudioBuffer<float>& hostBuffer,
    const juce::AudioPlayHead::CurrentPositionInfo& position,
    double hostBpm) noexcept
{
    switch (recorder.getState())
    {
        case RecorderState::armed:
            startIfOnBarLine (hostBuffer, position);
            return true;

        case RecorderState::recording:
        {
            const auto hostPlaying = position.isPlaying;
            captureBlock (0, hostBuffer.getNumSamples(), hostBuffer);

            if (! hostPlaying || capturePosition >= captureTarget
                || capturePosition >= recorder.getCaptureBuffer()->getNumSamples())
                finish (hostBpm);

            return true;
        }

        case RecorderState::stopping:
            if (capturePosition >= 0)
                captureBlock (0, hostBuffer.getNumSamples(), hostBuffer);

            finish (hostBpm);
            return true;

        case RecorderState::idle:
        case RecorderState::ready:
        case RecorderState::finished:
            break;
    }

    return false;
}

void QlsCaptureEngine::startIfOnBarLine (const juce::AudioBuffer<float>& hostBuffer,
    const juce::AudioPlayHead::CurrentPositionInfo& position) noexcept
{
    if (! position.isPlaying)
        return;

    const auto bpm = position.bpm;
    const auto barLength = position.timeSigDenominator > 0 ? (double) position.timeSigNumerator / position.timeSigDenominator * 4.0 : 0.0;
    const auto ppq = position.ppqPosition;

    // A host that reports no tempo or no metre gives no bar line to start on.
    if (! (bpm > 0.0 && barLength > 0.0))
        return;

    // fmod keeps the sign of the position: during a count-in the remainder is zero or negative,
    // which puts the next bar line at or before the song start.
    const auto remainder = std::fmod (ppq, barLength);
    const auto barStart = remainder < 0.0002 ? ppq - remainder : ppq - remainder + barLength;

    auto offset = 0;

    if (barStart >= 0.0)
        offset = juce::jmax (0, juce::roundToInt ((barStart - ppq) * 60.0 * sampleRate / bpm));

    const auto blockLength = hostBuffer.getNumSamples();

    if (offset >= blockLength || ! recorder.beginRecording (sampleRate))
        return;

    captureStartPpq.store (barStart, std::memory_order_release);
    capturePosition = 0;
    captureProgress.store (0.0f, std::memory_order_relaxed);
    capturePeak.store (0.0f, std::memory_order_relaxed);

    for (auto& level : bandLevels)
        level.store (0.0f, std::memory_order_relaxed);

    // The bar count was read on the message thread when the capture was armed: the settings
    // file's lock may be held for a whole save, which the audio thread must never wait for.
    captureTarget = recorder.getBarsToMatch() * juce::roundToInt (60.0 * sampleRate / bpm * barLength);

    captureBlock (offset, blockLength - offset, hostBuffer);
}

void QlsCaptureEngine::captureBlock (int startSample, int numSamples, const juce::AudioBuffer<float>& hostBuffer) noexcept
{
    auto& capture = *recorder.getCaptureBuffer();
    const auto count = juce::jmin (numSamples, captureTarget - capturePosition, capture.getNumSamples() - capturePosition);

    if (count < 1)
        return;

    const auto channels = juce::jmin (hostBuffer.getNumChannels(), 2);

    // copyFrom carries the host's "cleared" mark over: a silent block costs nothing while the
    // capture buffer is still untouched.
    for (int channel = 0; channel < channels; ++channel)
        capture.copyFrom (channel, capturePosition, hostBuffer, channel, startSample, count);

    meter (capture, capturePosition, count);

    capturePosition += count;
    recorder.publishRecorded (capturePosition);
    captureProgress.store ((float) capturePosition / (float) captureTarget, std::memory_order_relaxed);

    for (size_t band = 0; band < bandMeters.size(); ++band)
    {
        const auto value = bandMeters[band].takeMaxPower();
        const auto dB = value > 0.0f ? juce::jmax (20.0f * std::log10 (value), -100.0f) * 0.5f + 50.0f + 5.0f : 5.0f;
        const auto level = dB < 0.0f ? 0.0f : juce::jmin (dB, 50.0f) / 50.0f;

        if (level > bandLevels[band].load (std::memory_order_relaxed))
            bandLevels[band].store (level, std::memory_order_relaxed);
    }
}

void QlsCaptureEngine::meter (const juce::AudioBuffer<float>& capture, int start, int numSamples) noexcept
{
    const auto* left = capture.getReadPointer (0, start);
    const auto* right = capture.getReadPointer (1, start);
    auto peak = capturePeak.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        // The sum of both channels: the display scale is set for it.
        const auto x = left[i] + right[i];
        peak = juce::jmax (peak, std::abs (x));

        const auto highPassed = highPass180.processSingleSampleRaw (x);
        bandMeters[0].push (lowPass180.processSingleSampleRaw (x));
        bandMeters[1].push (lowPass2000.processSingleSampleRaw (highPassed));
        bandMeters[2].push (highPass2000.processSingleSampleRaw (highPassed));
    }

    capturePeak.store (peak, std::memory_order_relaxed);
}

void QlsCaptureEngine::finish (double hostBpm) noexcept
{
    recorder.finishCapture (capturePosition, sampleRate, hostBpm);
    capturePosition = -1;
    captureProgress.store (1.0f, std::memory_order_relaxed);
}
