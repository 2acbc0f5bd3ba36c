/*
 * Runs a capture and a preview inside a plug-in host without any user input, one timer step after
 * another: arm the recorder, wait for the capture, write it out, request the preview. The audio
 * callback runs the base class's block and then feeds the tap, which the timer polls until it is
 * complete. A step whose file was not given is passed over, so either half can run alone.
 */
#include "QlsHostTestProcessor.h"

#include "audio/QlsSampleStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    constexpr int stepIntervalMs = 20;

    // A path that is not absolute, an unset variable included, becomes the empty File that the
    // steps read as "not asked for".
    juce::File fileFromEnvironment (const char* name)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable (name, {});
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    void logLine (const juce::String& text) { juce::Logger::writeToLog ("Host test: " + text); }
}

//==============================================================================
QlsHostTestProcessor::QlsHostTestProcessor()
    : captureFile (fileFromEnvironment ("QLS_TEST_CAPTURE_WAV")),
      previewLoop (fileFromEnvironment ("QLS_TEST_PREVIEW_LOOP")),
      previewBpm (juce::SystemStats::getEnvironmentVariable ("QLS_TEST_PREVIEW_BPM", "0").getDoubleValue())
{
    // The steps run on the message thread, where the recorder and the preview front expect them.
    startTimer (stepIntervalMs);
}

QlsHostTestProcessor::~QlsHostTestProcessor()
{
    // The callback uses the tap and the files, so it must not fire once they are being destroyed.
    stopTimer();
}

//==============================================================================
void QlsHostTestProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto& recorder = getContext().recorder();
    // Read ahead of the base class's block, so that the tap gets the earlier state beside the
    // recorder as the block left it.
    const auto stateBefore = recorder.getState();
    QlsProcessor::processBlock (buffer, midi);
    tap.afterBlock (stateBefore, recorder, getCapture(), buffer);
}

//==============================================================================
void QlsHostTestProcessor::timerCallback()
{
    // One case runs per tick. With neither file given, the first tick moves to preview, the second
    // to done and the third stops the timer.
    switch (step)
    {
        case Step::arm:
            if (captureFile == juce::File())
            {
                step = Step::preview;
                break;
            }

            // The recorder becomes ready on its first timer tick after it is made.
            if (getContext().recorder().getState() == RecorderState::ready)
            {
                // The tap is prepared before the recorder may start, so that no captured block
                // reaches it unprepared.
                tap.prepare (getContext().recorder().getMaxSamples());
                getContext().recorder().waitForInput();
                logLine ("capture armed");
                step = Step::capturing;
            }
            break;

        case Step::capturing:
            if (tap.isComplete())
            {
                writeCapture();
                step = Step::preview;
            }
            break;

        case Step::preview:
            // The host's tempo is known once it has called the block callback.
            if (previewLoop == juce::File() || getContext().playback().getHostBpm() > 0.0)
            {
                startPreview();
                step = Step::done;
            }
            break;

        case Step::done:
            stopTimer();
            break;
    }
}

void QlsHostTestProcessor::writeCapture()
{
    const auto& audio = tap.getAudio();
    const auto rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    captureFile.getParentDirectory().createDirectory();
    // A juce::FileOutputStream appends to an existing file, so an earlier capture has to go first.
    captureFile.deleteFile();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (captureFile.createOutputStream().release(),
        rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    const auto written = writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, tap.getLength());
    // Destroying the writer completes the WAV header and closes the file, so the log line comes
    // after a finished file.
    writer.reset();
    logLine (written ? "capture of " + juce::String (tap.getLength()) + " samples written to " + captureFile.getFullPathName()
                     : "the capture could not be written to " + captureFile.getFullPathName());
}

void QlsHostTestProcessor::startPreview()
{
    if (previewLoop == juce::File())
        return;

    // Put into the sample store as a download would be, so that the preview takes the product's
    // whole path from the store on: decode, loop-length fix-up, stretch, hand-over, mix.
    const auto owned = previewLoop.hasFileExtension ("wav");
    // The same flag goes to requestPreview() below, so the file stored and the file requested
    // agree.
    const auto stored = sampleStoreFile (previewLoopId, owned);

    if (! previewLoop.copyFileTo (stored))
    {
        logLine ("the preview loop could not be put into the sample store: " + stored.getFullPathName());
        return;
    }

    logLine ("preview of " + previewLoop.getFullPathName() + " at " + juce::String (previewBpm) + " bpm requested");
    getContext().playback().requestPreview (previewLoopId, {}, previewBpm, owned, 0.0, nullptr, nullptr);
}
