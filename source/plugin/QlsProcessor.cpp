#include "QlsProcessor.h"

#include "ui/QlsEditor.h"

const char* const QlsProcessor::noPlayHeadMessage = "Could not get PlayHead. This suggests your DAW does not support the recording process, tempo or some other "
                                                    "fundamental things required for this plugin to work.";

//==============================================================================
QlsProcessor::QlsProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      context (*this),
      startupThread (std::make_unique<QlsFirstLoginBootstrapThread> (context)),
      dawUnsupportedAlert ("DAW unsupported", noPlayHeadMessage)
{
    context.userControl().addListener (startupThread.get());
    positionInfo.resetToDefault();
    context.updateDetector().start();
    logHostInformation();
}

QlsProcessor::~QlsProcessor()
{
    context.userControl().removeListener (startupThread.get());
    startupThread.reset();
}

void QlsProcessor::logHostInformation()
{
    const auto osName = juce::SystemStats::getOperatingSystemName();
    const auto osCode = juce::String ((int) juce::SystemStats::getOperatingSystemType());
    const auto hostInfo = juce::String (juce::PluginHostType().getHostDescription());
    const auto wrapper = juce::String (juce::AudioProcessor::getWrapperTypeDescription (wrapperType));

    logger->logMessage ("Host OS: " + osName);
    logger->logMessage ("Host OS Code: " + osCode);
    logger->logMessage ("Host Info: " + hostInfo);
    logger->logMessage ("Wrapper Type:" + wrapper);

    auto& api = context.api();
    api.setClientInfo ("operatingSystem", osName);
    api.setClientInfo ("operatingSystemCode", osCode);
    api.setClientInfo ("hostInfo", hostInfo);
    api.setClientInfo ("wrapperType", wrapper);
}

juce::AudioProcessorEditor* QlsProcessor::createEditor()
{
    return new QlsEditor (*this, context);
}

//==============================================================================
void QlsProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    capture.prepare (sampleRate);
    preview.prepare (sampleRate);
    maxBlockSize = maximumExpectedSamplesPerBlock;
    syncEnabled = context.settings().getBoolValue ("syncToMatchPoint", true);
    dawUnsupported = false;
}

bool QlsProcessor::readPlayHead (int numSamples)
{
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;

    if (auto* host = getPlayHead())
        position = host->getPosition();

    if (wrapperType == wrapperType_LV2)
        position = lv2Position.follow (position, numSamples, getSampleRate());

    if (! position.hasValue())
        return false;

    // Hosts leave out what they do not know; the previous block's value is the best guess then.
    positionInfo.bpm = position->getBpm().orFallback (positionInfo.bpm);

    if (const auto sig = position->getTimeSignature())
    {
        positionInfo.timeSigNumerator = sig->numerator;
        positionInfo.timeSigDenominator = sig->denominator;
    }

    positionInfo.timeInSamples = position->getTimeInSamples().orFallback (positionInfo.timeInSamples);
    positionInfo.timeInSeconds = position->getTimeInSeconds().orFallback (positionInfo.timeInSeconds);
    positionInfo.ppqPosition = position->getPpqPosition().orFallback (positionInfo.ppqPosition);
    positionInfo.ppqPositionOfLastBarStart = position->getPpqPositionOfLastBarStart().orFallback (positionInfo.ppqPositionOfLastBarStart);
    positionInfo.isPlaying = position->getIsPlaying();
    positionInfo.isRecording = position->getIsRecording();
    positionInfo.isLooping = position->getIsLooping();

    // Some hosts round the musical position (Ardour counts whole 1920ths of a beat, 15 samples at
    // 96 bpm), which would put captures and loop restarts that far off the bar line. Where the
    // sample position, at the tempo, gives the same place to within that rounding, it is the
    // exact one; a host with a tempo change or an offset timeline keeps its own value.
    if (const auto samples = position->getTimeInSamples(); samples.hasValue() && position->getPpqPosition().hasValue()
        && positionInfo.bpm > 0.0 && getSampleRate() > 0.0)
    {
        const auto fromSamples = (double) *samples / getSampleRate() * positionInfo.bpm / 60.0;

        if (std::abs (fromSamples - positionInfo.ppqPosition) <= roundedPpqTolerance)
            positionInfo.ppqPosition = fromSamples;
    }

    return true;
}

void QlsProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! buffer.hasBeenCleared())
    {
        const auto outputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

        for (auto channel = getTotalNumInputChannels(); channel < outputs; ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());
    }

    const auto isLv2 = wrapperType == wrapperType_LV2;

    // A VST3 host without a play head has none for good. An LV2 host that sent no position in
    // time may still send one: some send a position only when their transport moves, and one
    // stopped at its start sends none until it rolls. So under LV2 the play head is still read.
    if (isNonRealtime() || (dawUnsupported && ! isLv2))
        return;

    if (! readPlayHead (buffer.getNumSamples()))
    {
        // An LV2 host sends its first position with its transport's first block, which need not
        // be the first block it runs: until then the audio passes through.
        if (dawUnsupported || (isLv2 && lv2Position.isWaitingForFirstPosition (getSampleRate())))
            return;

        // The one place the audio thread logs: once per prepare cycle, and the host is unusable.
        juce::Logger::writeToLog (noPlayHeadMessage);
        dawUnsupported = true;
        dawUnsupportedAlert.raise();
        return;
    }

    dawUnsupported = false;

    if (positionInfo.bpm != lastHostBpm)
    {
        lastHostBpm = positionInfo.bpm;
        context.playback().setHostBpm (lastHostBpm);
    }

    // While a capture is armed or running the block is the capture's: no preview is mixed, and
    // the preview's position does not advance.
    if (capture.processBlock (buffer, positionInfo, lastHostBpm))
        return;

    preview.processBlock (buffer, positionInfo, syncEnabled, capture.getCaptureStartPpq());
}
