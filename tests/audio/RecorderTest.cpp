/*
 * Drives QlsRecorder through its states on a single thread, with ReceiverProbe in the matcher's
 * place. The normal path is waitForInput() to arm, then beginRecording(), finishCapture() and
 * handOver(), which passes the capture on and leaves the recorder idle; a second handOver() brings
 * it back to ready. A cancel while armed leads to stopping instead, and still needs
 * finishCapture() and handOver() to end. Each test declares the probe before the recorder that
 * refers to it, so the probe is destroyed last.
 */
#include "audio/QlsRecorder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::CapturingLogger;

namespace
{
    /** Stands in for the matcher: answers "matching" as told and records what it is given. */
    struct ReceiverProbe : public QlsCaptureReceiver
    {
        bool isMatching() const override { return matching; }
        void discardWorkerAndIdle() override { ++resets; }

        void startMatch (std::unique_ptr<juce::AudioBuffer<float>> recording, int samples, double rate, double tempo, std::unique_ptr<QlsUploadEncoder> following) override
        {
            // Takes ownership, so the capture lives on after the recorder has let go of it and a
            // test can compare its address.
            received = std::move (recording);
            encoder = std::move (following);
            recordedSamples = samples;
            sampleRate = rate;
            bpm = tempo;
            ++matches;
        }

        bool matching = false;
        // The resets count tells a real arming from a refused or repeated one, as only the real
        // one calls discardWorkerAndIdle().
        int resets = 0, matches = 0, recordedSamples = 0;
        double sampleRate = 0.0, bpm = 0.0;
        std::unique_ptr<juce::AudioBuffer<float>> received;
        std::unique_ptr<QlsUploadEncoder> encoder; // after the capture it reads, so gone first
    };
}

TEST (Recorder, HoldsAClearedTwoMinuteBufferOnlyFromArmingToTheHandOver)
{
    ReceiverProbe probe;
    QlsRecorder recorder (probe);

    EXPECT_EQ (recorder.getState(), RecorderState::ready);
    EXPECT_EQ (recorder.getCaptureBuffer(), nullptr) << "an instance that never captures holds no buffer";

    recorder.waitForInput();
    ASSERT_NE (recorder.getCaptureBuffer(), nullptr);
    EXPECT_EQ (recorder.getCaptureBuffer()->getNumChannels(), 2);
    // Two minutes at 48 kHz: 120 × 48000 = 5760000.
    EXPECT_EQ (recorder.getCaptureBuffer()->getNumSamples(), 5760000);
    EXPECT_TRUE (recorder.getCaptureBuffer()->hasBeenCleared());

    // A capture thrown away frees its buffer at the hand-over; so does one handed to the matcher.
    recorder.cancelCapture();
    recorder.finishCapture (0, 48000.0, 120.0);
    recorder.handOver();
    EXPECT_EQ (recorder.getCaptureBuffer(), nullptr);
    // There is no capture left to pass on here; this call only moves the recorder from idle to
    // ready.
    recorder.handOver();
    EXPECT_EQ (recorder.getState(), RecorderState::ready);
    EXPECT_EQ (recorder.getCaptureBuffer(), nullptr);
}

TEST (Recorder, RefusesToArmWhileAMatchIsRunning)
{
    ReceiverProbe probe;
    QlsRecorder recorder (probe);
    const CapturingLogger log;

    probe.matching = true;
    recorder.waitForInput();
    EXPECT_EQ (recorder.getState(), RecorderState::ready);
    EXPECT_EQ (log.lines(), juce::StringArray ("QlsRecorder::waitForInput() called whilst matching still underway"));
    // A refused arming must leave the receiver untouched while its match is running.
    EXPECT_EQ (probe.resets, 0);

    probe.matching = false;
    recorder.waitForInput();
    EXPECT_EQ (recorder.getState(), RecorderState::armed);
    EXPECT_EQ (probe.resets, 1);

    recorder.waitForInput(); // already armed: nothing
    EXPECT_EQ (probe.resets, 1);
}

TEST (Recorder, ACancelOutsideACaptureDoesNotSpoilTheNextOne)
{
    ReceiverProbe probe;
    QlsRecorder recorder (probe);

    // This cancel must leave no mark behind, or beginRecording() below would return false as it
    // does for a capture cancelled while armed.
    recorder.cancelCapture();
    EXPECT_EQ (recorder.getState(), RecorderState::ready);

    recorder.waitForInput();
    ASSERT_TRUE (recorder.beginRecording (48000.0));
    recorder.finishCapture (200000, 48000.0, 123.0);
    recorder.cancelCapture(); // finished: too late to cancel
    EXPECT_EQ (recorder.getState(), RecorderState::finished);

    // Read before handOver(), because the recorder returns null afterwards. The equal address
    // below shows that the buffer itself is moved to the receiver, not copied.
    auto* buffer = recorder.getCaptureBuffer();
    recorder.handOver();
    EXPECT_EQ (probe.matches, 1);
    EXPECT_EQ (probe.received.get(), buffer);
    EXPECT_EQ (probe.recordedSamples, 200000);
    EXPECT_EQ (probe.sampleRate, 48000.0);
    EXPECT_EQ (probe.bpm, 123.0);
    EXPECT_EQ (recorder.getState(), RecorderState::idle);

    EXPECT_EQ (recorder.getCaptureBuffer(), nullptr);

    recorder.handOver();
    EXPECT_EQ (recorder.getState(), RecorderState::ready);
}

TEST (Recorder, ACancelBeforeTheBarLineWinsOverTheStart)
{
    ReceiverProbe probe;
    QlsRecorder recorder (probe);

    recorder.waitForInput();
    recorder.cancelCapture();
    EXPECT_FALSE (recorder.beginRecording (48000.0)) << "the audio thread must not start a cancelled capture";
    EXPECT_EQ (recorder.getState(), RecorderState::stopping);

    // Even with nothing recorded, the stopping state is closed by the same two calls as a full
    // capture.
    recorder.finishCapture (0, 48000.0, 120.0);
    recorder.handOver();
    EXPECT_EQ (probe.matches, 0);
    EXPECT_EQ (recorder.getState(), RecorderState::idle);
}

TEST (Recorder, LogsOnlyWhenItsBufferIsShorterThanTheNewLength)
{
    ReceiverProbe probe;
    QlsRecorder recorder (probe);
    const CapturingLogger log;

    // The lengths in this test are two minutes at different rates: 120 × 96000 = 11520000, 120 ×
    // 48000 = 5760000 and 120 × 44100 = 5292000.
    recorder.setMaxSamples (11520000); // no capture armed: the next buffer has the new length
    recorder.setMaxSamples (5760000);
    recorder.waitForInput();

    recorder.setMaxSamples (5292000); // 44.1 kHz
    // The edge case: a buffer exactly as long as the new length is not too short.
    recorder.setMaxSamples (5760000); // 48 kHz, the buffer's own length
    EXPECT_TRUE (log.lines().isEmpty());

    recorder.setMaxSamples (11520000); // 96 kHz
    EXPECT_EQ (log.lines(), juce::StringArray ("Sample Buffer was too short! required samples: 11520000"));
    EXPECT_EQ (recorder.getCaptureBuffer()->getNumSamples(), 5760000) << "the armed capture keeps its buffer";
}
