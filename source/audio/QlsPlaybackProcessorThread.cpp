#include "QlsPlaybackProcessorThread.h"

#include "audio/QlsLoopFileDecoder.h"
#include "audio/QlsPlayback.h"
#include "audio/QlsSampleStore.h"
#include "audio/QlsTimeStretcher.h"
#include "core/QlsUiAccess.h"

namespace
{
    constexpr int idleWaitMs = 250;

    void logLine (const juce::String& text) { juce::Logger::writeToLog (text); }
}

//==============================================================================
QlsPlaybackProcessorThread::QlsPlaybackProcessorThread (QlsPlayback& owner)
    : juce::Thread ("QlsPlaybackProcessorThread"),
      playback (owner)
{
}

QlsPlaybackProcessorThread::~QlsPlaybackProcessorThread()
{
    stopThread (5000);
}

void QlsPlaybackProcessorThread::run()
{
    while (! threadShouldExit())
    {
        const auto request = playback.takeRequest();

        if (request == nullptr)
        {
            wait (idleWaitMs);
            continue;
        }

        // Whatever plays now fades out while the new loop is prepared.
        playback.sendBufferToPlayback (nullptr, false);
        logLine ("Stop instruction passed to playback engine");

        if (! request->stop)
            processItem (*request);
    }
}

bool QlsPlaybackProcessorThread::overtaken() const
{
    return threadShouldExit() || playback.hasWaitingRequest();
}

void QlsPlaybackProcessorThread::processItem (const PlaybackRequest& request)
{
    const auto file = fetchSampleFile (request.loopId, request.owned, request.audioUrl);

    if (file == juce::File() || ! file.existsAsFile())
    {
        playback.getUiAccess().queueNotification ({ QlsPlayback::fetchFailedMessage, 1, {}, {} });
        playback.notifyLoadFailed();
        return;
    }

    if (overtaken())
        return;

    const SampleFileInUse reading (file);
    auto result = prepareBuffer (
        file, request, playback.getSampleRate(), playback.shouldNormalise(), [this]
        { return overtaken(); },
        [this]
        { return threadShouldExit(); });

    if (result == nullptr)
        return;

    playback.sendBufferToPlayback (std::move (result), true);
    logLine ("New buffer and play instruction passed to playback engine");
}

//==============================================================================
std::unique_ptr<juce::AudioBuffer<float>> QlsPlaybackProcessorThread::prepareBuffer (const juce::File& file,
    const PlaybackRequest& request,
    double hostRate,
    bool normalise,
    const std::function<bool()>& overtaken,
    const std::function<bool()>& shouldAbort)
{
    logLine ("Decompressing new audio file");
    auto decoded = QlsLoopFileDecoder::decode (file, overtaken);

    if (decoded.buffer == nullptr || overtaken())
        return {};

    const auto fileRate = decoded.sampleRate;
    auto& buffer = *decoded.buffer;
    auto hostLength = buffer.getNumSamples();

    if (fileRate != hostRate)
    {
        logLine ("Re-sampling new audio data to " + juce::String (hostRate));
        hostLength = (int) std::ceil ((double) buffer.getNumSamples() / fileRate * hostRate);
    }

    // The fix-up is measured on the length at the host's rate; the silence it adds goes onto the
    // file-rate samples, which the stretcher then carries over to the host's rate.
    const auto fixedLength = fixedLoopLength (request.loopId, hostLength, hostRate, request.sourceBpm);

    if (fixedLength > hostLength)
    {
        const auto fileLength = fileRate == hostRate ? fixedLength : (int) std::ceil ((double) fixedLength / hostRate * fileRate);
        buffer.setSize (buffer.getNumChannels(), juce::jmax (fileLength, buffer.getNumSamples()), true, true);
    }

    logLine ("Time-stretching new audio data.");

    auto result = fileRate == hostRate
        ? stretchBuffer (buffer, hostRate, request.sourceBpm, request.targetBpm, request.semitones, shouldAbort, StretchQuality::preview)
        : stretchBufferToRate (buffer, fileRate, hostRate, stretchedLength (fixedLength, request.sourceBpm, request.targetBpm),
            request.sourceBpm, request.targetBpm, request.semitones, shouldAbort, StretchQuality::preview);

    decoded.buffer.reset();

    if (result == nullptr || overtaken())
        return {};

    if (normalise)
    {
        logLine ("Normalising new audio data");
        normaliseBuffer (*result);
    }

    return result;
}

int QlsPlaybackProcessorThread::fixedLoopLength (const juce::String& loopId, int length, double sampleRate, double sourceBpm)
{
    const auto beats = sourceBpm / 60.0 * length / sampleRate;
    const auto fraction = beats - std::floor (beats);

    if (! (sourceBpm > 0.0) || fraction < 0.02)
        return length;

    if (fraction < 0.098)
    {
        logLine (loopId + " is " + juce::String (beats, 3) + " beats long, this suggests the bpm is out.");
        return length;
    }

    const auto fixed = (int) std::ceil ((std::floor (beats) + 1.0) * 60.0 / sourceBpm * sampleRate);
    logLine ("Sample " + loopId + " was a little short to loop properly adding " + juce::String (fixed - length) + " samples");
    return fixed;
}

void QlsPlaybackProcessorThread::normaliseBuffer (juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;

    auto peak = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));

    if (peak <= 0.0f)
        return;

    const auto gain = 0.95f / peak;

    if (gain != 1.0f)
        buffer.applyGain (gain);
}
