#pragma once

#include "plugin/QlsProcessor.h"
#include "testing/QlsCaptureTap.h"

//==============================================================================
/** The processor of the host tests' bundle: the product's processor, driven from the environment
    so that a host with no way to click the editor (Ardour's Lua session tool) can be made to
    capture and preview.

      QLS_TEST_CAPTURE_WAV   arms a capture as the instance starts and writes it, as the
                             recorder holds it, to this file (32-bit float WAV at the host's rate)
      QLS_TEST_PREVIEW_LOOP  a local WAV or Ogg loop, previewed through the product's preview path
                             once the capture (if any) is written
      QLS_TEST_PREVIEW_BPM   that loop's tempo

    Everything else is the product's: the block callback runs unchanged, and the tap only watches
    the capture it makes. Built only into the host tests' bundle (QLS_HOST_TEST_CONTROL).
*/
class QlsHostTestProcessor : public QlsProcessor, private juce::Timer
{
public:
    /** The host's plug-in creation thread. */
    QlsHostTestProcessor();
    ~QlsHostTestProcessor() override;

    /** Audio thread: the product's block, followed by the capture tap. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using QlsProcessor::processBlock;

    static constexpr const char* previewLoopId = "host-test-loop";

private:
    enum class Step
    {
        arm,
        capturing,
        preview,
        done
    };

    /** Message thread: one step of the arm, write, preview sequence. */
    void timerCallback() override;
    void writeCapture();
    void startPreview();

    const juce::File captureFile;
    const juce::File previewLoop;
    const double previewBpm;
    Step step = Step::arm;
    QlsCaptureTap tap;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsHostTestProcessor)
};
