#include "QlsPlaybackProcessorThread.h"

#include "audio/QlsDecodedLoops.h"
#include "audio/QlsPlayback.h"
#include "audio/QlsSampleStore.h"
#include "audio/QlsTimeStretcher.h"
#include "core/QlsUiAccess.h"

namespace
{
    constexpr int idleWaitMs = 250;

    // About 40 ms at 48 kHz: enough for the first blocks to play while the next are stretched
    // many times faster than they play.
    constexpr int firstFramesToPlay = 2048;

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
    std::unique_ptr<PreviewBuffer> preview;
    PreviewBuffer* filling = nullptr;
    bool handedOver = false, abandoned = false;

    // Handed over as soon as the first frames are ready, and written on while it plays; the
    // engine plays nothing beyond what is ready. A newer request stops it, before the hand-over
    // or after: the newer one fades this one out as it begins.
    const auto ready = [&] (int frames)
    {
        filling->ready.store (frames, std::memory_order_release);

        if (handedOver || abandoned || frames < juce::jmin (firstFramesToPlay, filling->audio.getNumSamples()) || overtaken())
            return;

        playback.beingFilled.store (filling, std::memory_order_release);
        handedOver = playback.handOver (preview, true);
        abandoned = ! handedOver;

        if (handedOver)
            logLine ("New buffer and play instruction passed to playback engine");
    };

    const auto made = prepare (
        file, request, playback.getSampleRate(), playback.shouldNormalise(), [this]
        { return overtaken(); },
        [this, &abandoned]
        { return abandoned || overtaken(); },
        [&] (int channels, int length)
        {
            // Not cleared: the engine reads only frames below `ready`, and writing 3 MB of
            // zeros first would put page faults for the whole buffer before the first sound.
            preview = std::make_unique<PreviewBuffer>();
            preview->audio.setSize (channels, length);
            preview->loopStart = playback.loopStartFor (length);
            filling = preview.get();
            return filling;
        },
        ready, &playback.decodedLoops());

    playback.beingFilled.store (nullptr, std::memory_order_release);

    if (handedOver && ! made && ! overtaken())
    {
        // A stretch that failed half-way must not leave the part before it looping.
        playback.sendBufferToPlayback (nullptr, false);
        playback.notifyLoadFailed();
    }
}

//==============================================================================
bool QlsPlaybackProcessorThread::prepare (const juce::File& file,
    const PlaybackRequest& request,
    double hostRate,
    bool normalise,
    const std::function<bool()>& overtaken,
    const std::function<bool()>& shouldAbort,
    const std::function<PreviewBuffer*(int channels, int length)>& makeOutput,
    const std::function<void (int)>& framesReady,
    QlsDecodedLoops* decodedLoops)
{
    logLine ("Decompressing new audio file");
    const auto decoded = decodedLoops != nullptr ? decodedLoops->get (file, overtaken) : QlsDecodedLoops::decode (file, overtaken);

    if (decoded.audio == nullptr || overtaken())
        return false;

    // Shared with later previews of the same file: only the rare loop that needs lengthening is
    // copied, and the normalising gain goes into the stretch instead of onto the samples.
    const auto fileRate = decoded.sampleRate;
    const juce::AudioBuffer<float>* source = decoded.audio.get();
    const auto fileLength = source->getNumSamples();
    auto hostLength = fileLength;

    if (fileRate != hostRate)
    {
        logLine ("Re-sampling new audio data to " + juce::String (hostRate));
        hostLength = (int) std::ceil ((double) fileLength / fileRate * hostRate);
    }

    // The fix-up is measured on the length at the host's rate; the silence it adds goes onto the
    // file-rate samples, which the stretcher then carries over to the host's rate.
    const auto fixedLength = fixedLoopLength (request.loopId, hostLength, hostRate, request.sourceBpm);
    juce::AudioBuffer<float> lengthened;

    if (fixedLength > hostLength)
    {
        const auto fixedFileLength = fileRate == hostRate ? fixedLength : (int) std::ceil ((double) fixedLength / hostRate * fileRate);
        lengthened.setSize (source->getNumChannels(), juce::jmax (fixedFileLength, fileLength));
        lengthened.clear();

        for (int channel = 0; channel < source->getNumChannels(); ++channel)
            lengthened.copyFrom (channel, 0, *source, channel, 0, fileLength);

        source = &lengthened;
    }

    // Normalised before the stretch, so that what is stretched first can play at once: the
    // stretch keeps levels (it is linear), and its peak stays within a decibel or so of the
    // source's.
    auto gain = 1.0f;

    if (normalise && decoded.peak > 0.0f)
    {
        logLine ("Normalising new audio data");
        gain = 0.95f / decoded.peak;
    }

    const auto outputLength = fileRate == hostRate ? stretchedLength (source->getNumSamples(), request.sourceBpm, request.targetBpm)
                                                   : stretchedLength (fixedLength, request.sourceBpm, request.targetBpm);
    auto* output = makeOutput (source->getNumChannels(), outputLength);

    if (output == nullptr)
        return false;

    // The loop is rotated so that the stretch begins where playback will begin.
    output->loopStart = outputLength > 0 ? juce::jlimit (0, outputLength - 1, output->loopStart) : 0;
    const auto inputStart = (int) ((juce::int64) output->loopStart * source->getNumSamples() / juce::jmax (1, outputLength));

    logLine ("Time-stretching new audio data.");

    const auto made = stretchLoopInto (output->audio, *source, fileRate, hostRate, inputStart, request.sourceBpm, request.targetBpm,
        request.semitones, shouldAbort, framesReady, StretchQuality::preview, gain);

    return made && ! overtaken();
}

std::unique_ptr<juce::AudioBuffer<float>> QlsPlaybackProcessorThread::prepareBuffer (const juce::File& file,
    const PlaybackRequest& request,
    double hostRate,
    bool normalise,
    const std::function<bool()>& overtaken,
    const std::function<bool()>& shouldAbort,
    int loopStart)
{
    PreviewBuffer preview;
    const auto made = prepare (
        file, request, hostRate, normalise, overtaken, shouldAbort, [&] (int channels, int length)
        {
            preview.audio.setSize (channels, length);
            preview.loopStart = loopStart;
            return &preview; },
        {});

    return made ? std::make_unique<juce::AudioBuffer<float>> (std::move (preview.audio)) : nullptr;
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
