#pragma once

#include "audio/QlsCaptureEngine.h"
#include "audio/QlsHostPositionFollower.h"
#include "audio/QlsPreviewEngine.h"
#include "core/QlsAlerts.h"
#include "core/QlsLogger.h"
#include "plugin/QlsContext.h"
#include "plugin/QlsFirstLoginBootstrapThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** The object the host talks to: one per plug-in instance.

    It passes the host's audio through untouched. On the audio thread it reads the play head,
    hands the tempo to the playback front, feeds an armed or running capture and otherwise mixes
    the current preview; everything else happens in the context it owns and on the threads the
    context starts. Constructed and destroyed on the thread on which the host creates plug-ins.
*/
class QlsProcessor : public juce::AudioProcessor
{
public:
    QlsProcessor();
    ~QlsProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "QuilloraLoopScout"; }

    /** Message thread (or the host's prepare thread); never concurrent with processBlock. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** Message thread. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // VST3 hosts and conformance checks reject a program without a name.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    //==============================================================================
    QlsContext& getContext() noexcept { return context; }

    /** The capture branch of the block callback and its display values. */
    QlsCaptureEngine& getCapture() noexcept { return capture; }

    /** The preview branch of the block callback. */
    QlsPreviewEngine& getPreview() noexcept { return preview; }

    /** The play-head snapshot of the last block. Audio thread (tests read it between blocks). */
    const juce::AudioPlayHead::CurrentPositionInfo& getPositionInfo() const noexcept { return positionInfo; }

    /** True once a block arrived without a play head; cleared by prepare, and under LV2 by the
        host's first position as well. Audio thread. */
    bool isDawUnsupported() const noexcept { return dawUnsupported; }

    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    bool isSyncEnabled() const noexcept { return syncEnabled; }

    /** Shows a raised "DAW unsupported" alert now instead of at the next timer tick. Message thread. */
    void showPendingAlerts() { dawUnsupportedAlert.showIfRaised(); }

    static const char* const noPlayHeadMessage;

    /** How far a host's position in quarter notes may be rounded and still be taken from its
        sample position instead: two 1920ths of a beat. */
    static constexpr double roundedPpqTolerance = 2.0 / 1920.0;

private:
    void logHostInformation();
    bool readPlayHead (int numSamples);

    /** Holds the process's shared logger for as long as this processor lives. Declared first, so
        it is released last: the context's threads may log until the context is gone. */
    struct SharedLoggerHandle
    {
        SharedLoggerHandle()
            : logger (QlsLogger::acquireShared())
        {
        }
        ~SharedLoggerHandle() { QlsLogger::releaseShared(); }
        QlsLogger* const logger;
        JUCE_DECLARE_NON_COPYABLE (SharedLoggerHandle)
    };

    SharedLoggerHandle sharedLogger;
    QlsLogger* logger = sharedLogger.logger;
    QlsContext context;
    QlsCaptureEngine capture { context.recorder() };
    QlsPreviewEngine preview { context.playback() };
    // Runs after the first successful login; goes before the context it uses.
    std::unique_ptr<QlsFirstLoginBootstrapThread> startupThread;
    juce::AudioPlayHead::CurrentPositionInfo positionInfo;
    // Under the LV2 wrapper only: its hosts send a position when it changes, not every block.
    QlsHostPositionFollower lv2Position;
    int maxBlockSize = -1;
    double lastHostBpm = -1.0;
    bool syncEnabled = true;
    bool dawUnsupported = false;
    QlsDeferredAlert dawUnsupportedAlert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsProcessor)
};
