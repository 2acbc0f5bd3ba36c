/*
 * Drives a real processor through captures on a scripted host timeline and checks where a capture
 * starts, how long it runs, what reaches the matcher and what the audio callback costs. A case
 * waits for the recorder to be ready, arms it, then runs blocks, which move it from armed to
 * recording to finished. The hand-over to the matcher and the fresh buffer need the message loop,
 * so state and buffer read before the next wait still belong to the capture just made. Table cases
 * share one processor, so a case has to finish or cancel its capture before the next can arm.
 */
#include "audio/CaptureFixture.h"
#include "support/RealtimeCounter.h"

#include <thread>

using qls::test::CaptureFixture;

namespace
{
    int logged (const qls::test::TempHome& home, const juce::String& fragment)
    {
        return qls::test::countOccurrences (home.logFile().loadFileAsString(), fragment);
    }
}

//==============================================================================
TEST_F (CaptureFixture, StartsSampleExactlyOnTheNextBarLine)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        double bpm;
        int numerator, denominator;
        double armedAtPpq;
        juce::int64 expectedStart; // timeline samples after the first armed block's start
        double expectedStartPpq;
    };

    // Starts are rounded to the nearest sample: at 120 bpm and 48 kHz a quarter lasts 24000
    // samples, so from 7.9999 the bar line is 2.4 samples away and sample 2 is expected. From
    // 8.0001 it passed 2.4 samples ago and still counts, with the start reported as 8.0. A 6/8 bar
    // spans 3 quarters, so from 4.0 at 90 bpm and 44.1 kHz the line at 6.0 is 2 × 29400 = 58800
    // samples off.
    const Case cases[] = {
        { "4/4 at 120, just before a bar line", 48000.0, 512, 120.0, 4, 4, 7.9999, 2, 8.0 },
        { "4/4 at 120, just after a bar line", 48000.0, 512, 120.0, 4, 4, 8.0001, 0, 8.0 },
        { "4/4 at 120, bar line mid-block", 48000.0, 512, 120.0, 4, 4, 6.5, 36000, 8.0 },
        { "6/8 at 90, 44.1 kHz", 44100.0, 512, 90.0, 6, 8, 4.0, 58800, 6.0 },
        { "6/8 at 140, on a bar line", 48000.0, 256, 140.0, 6, 8, 3.0, 0, 3.0 },
        { "3/4 at 97, 64-sample blocks", 48000.0, 64, 97.0, 3, 4, 1.0, 59381, 3.0 },
        { "count-in within the last bar", 48000.0, 512, 120.0, 4, 4, -2.5, 60000, 0.0 },
        { "count-in more than a bar before", 48000.0, 512, 120.0, 4, 4, -5.0, 0, -4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepare (c.sampleRate, c.blockSize);
        transport (c.bpm, c.armedAtPpq, c.numerator, c.denominator);

        // From the second case on, this waits for the recorder's timer to replace the cancelled
        // capture with a fresh buffer; arming has to come after that.
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();
        ASSERT_EQ (recorder().getState(), RecorderState::armed);

        // The start is worked back from the position after the block. For 36000 the capture begins
        // in the block from 35840 to 36352, which leaves 352 samples captured, and 36352 - 352 =
        // 36000.
        EXPECT_EQ (runUntilCaptureStarts(), c.expectedStart);
        EXPECT_NEAR (capture().getCaptureStartPpq(), c.expectedStartPpq, 1e-9);

        // The first captured sample is the host's sample on the bar line, on both channels.
        const auto& buffer = *recorder().getCaptureBuffer();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (buffer.getSample (channel, i), code (c.expectedStart + i, channel)) << channel << ":" << i;

        // A cancel is a request that the next block carries out. Without that block the recorder
        // would stay in stopping and the next case would not find it ready.
        recorder().cancelCapture();
        runBlock();
    }
}

TEST_F (CaptureFixture, WaitsArmedWhileTheHostIsStopped)
{
    prepare (48000.0, 512);
    transport (120.0, 0.0);
    recorder().waitForInput();

    // The fixture's timeline moves on even while the host is stopped. The run starts on the bar
    // line at 0 and covers 102400 samples, past the one at 96000, so it is the playing flag and
    // not the position that holds the capture back.
    for (int block = 0; block < 200; ++block)
        runBlock (false);

    EXPECT_EQ (recorder().getState(), RecorderState::armed);
    EXPECT_EQ (capture().getCapturePosition(), -1);
}

//==============================================================================
TEST_F (CaptureFixture, CapturesTheWantedBarsAndHandsThemOn)
{
    struct Case
    {
        const char* barsSetting; // empty: not set
        int expectedTarget;
    };

    // 4 bars at 120 bpm and 48 kHz: 4 × 96000 samples.
    const Case cases[] = { { "", 384000 }, { "8", 768000 }, { "4", 384000 } };

    prepare (48000.0, 512);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.barsSetting);

        // The previous case leaves the value at 2, so each case sets or removes it again. Removing
        // it brings back the default of 4 bars.
        if (*c.barsSetting == 0)
            settings().getFile().removeValue ("barsToMatch");
        else
            settings().setValue ("barsToMatch", c.barsSetting);

        transport (120.0, 1.0);
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();
        const auto start = runUntilCaptureStarts();
        ASSERT_EQ (start, 72000);
        EXPECT_EQ (capture().getCaptureTarget(), c.expectedTarget);

        // The setting is read when a capture is armed: a change now applies to the next one.
        settings().setValue ("barsToMatch", 2);
        runUntilCaptureEnds();
        EXPECT_EQ (recorder().getState(), RecorderState::finished);
        EXPECT_FLOAT_EQ (capture().getCaptureProgress(), 1.0f);

        // The recorder's timer runs in this wait and gives the finished capture to the matcher;
        // before it, handedCapture has nothing of this capture to return.
        ASSERT_TRUE (waitUntilReady());
        const auto* handed = handedCapture();
        ASSERT_NE (handed, nullptr);

        EXPECT_EQ (handed->getRecordedSamples(), c.expectedTarget);
        EXPECT_EQ (handed->getSampleRate(), 48000.0);
        EXPECT_EQ (matcher().getMatchBpm(), 120.0);
        ASSERT_NE (handed->getRecording(), nullptr);
        EXPECT_EQ (handed->getRecording()->getNumChannels(), 2);

        // The expected values count from the bar line: with start 72000, sample 0 holds (72000 mod
        // 8192) / 8192 = 6464 / 8192 on the left and three quarters of that on the right. The last
        // index proves that the capture is filled right up to its target.
        for (const auto i : { 0, 1, 4095, c.expectedTarget / 2, c.expectedTarget - 1 })
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (handed->getRecording()->getSample (channel, i), code (start + i, channel)) << channel << ":" << i;

        // A new buffer replaces the one handed on.
        EXPECT_NE (recorder().getCaptureBuffer(), handed->getRecording());
    }
}

TEST_F (CaptureFixture, EndsWhenTheHostStopsAndKeepsOnlyThreeSecondsOrMore)
{
    struct Case
    {
        int blocksBeforeStop; // 480 samples each at 48 kHz, the last of them with the host stopped
        bool handedOn;
    };

    const Case cases[] = {
        { 250, false }, // 2.5 s
        { 299, false }, // 2.99 s
        { 300, true },  // exactly 3 s
        { 350, true },  // 3.5 s
    };

    // Blocks of 480 samples last 10 ms, so the three-second limit falls on a block edge: 300
    // blocks are 144000 samples, exactly 3 s, and 299 are one block short.
    prepare (48000.0, 480);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blocksBeforeStop);
        transport (120.0, 0.0);
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();

        for (int block = 1; block < c.blocksBeforeStop; ++block)
            runBlock();

        EXPECT_EQ (recorder().getState(), RecorderState::recording);
        runBlock (false); // the block in which the host stops is still captured
        EXPECT_EQ (recorder().getState(), RecorderState::finished);

        ASSERT_TRUE (waitUntilReady());
        const auto* handed = handedCapture();
        ASSERT_EQ (handed != nullptr, c.handedOn);

        if (c.handedOn)
        {
            EXPECT_EQ (handed->getRecordedSamples(), c.blocksBeforeStop * 480);
        }
    }
}

TEST_F (CaptureFixture, CancelAlwaysThrowsTheCaptureAway)
{
    prepare (48000.0, 512);

    // Four seconds is over the three-second minimum, so that capture would be handed on had the
    // host stopped instead. It shows that cancelling overrides the length rule.
    for (const auto secondsBeforeCancel : { -1.0, 0.5, 4.0 }) // -1: still armed
    {
        SCOPED_TRACE (secondsBeforeCancel);
        transport (120.0, 4.0);
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();

        if (secondsBeforeCancel >= 0.0)
        {
            ASSERT_EQ (runUntilCaptureStarts(), 0);

            while (capture().getCapturePosition() < secondsBeforeCancel * sampleRate)
                runBlock();
        }

        // The call itself gets no further than stopping; the block callback then drops the capture
        // and resets the position to -1.
        recorder().cancelCapture();
        EXPECT_EQ (recorder().getState(), RecorderState::stopping);
        runBlock();
        EXPECT_EQ (recorder().getState(), RecorderState::finished);
        EXPECT_EQ (capture().getCapturePosition(), -1);

        ASSERT_TRUE (waitUntilReady());
        EXPECT_EQ (handedCapture(), nullptr);
    }
}

TEST_F (CaptureFixture, EndsWhenTheBufferIsFullAfterTheRateWentUp)
{
    // The capture was armed with a buffer of 120 s at 48 kHz; at 96 kHz it holds only 60 s. Eight
    // bars at 30 bpm want 64 s.
    settings().setValue ("barsToMatch", 8);
    transport (30.0, 0.0);
    ASSERT_TRUE (waitUntilReady());
    recorder().waitForInput();
    // Preparing after arming is the point of this test: the armed capture keeps its 5760000-sample
    // buffer although 120 s at 96 kHz need 11520000, and the shortfall is logged. The target is
    // still worked out at the new rate, 8 bars × 8 s × 96000 = 6144000, so the buffer's end is
    // reached first.
    prepare (96000.0, 512);
    EXPECT_EQ (logged (home, "Sample Buffer was too short! required samples: 11520000"), 1);
    EXPECT_EQ (recorder().getCaptureBuffer()->getNumSamples(), 5760000);

    ASSERT_EQ (runUntilCaptureStarts(), 0);
    EXPECT_EQ (capture().getCaptureTarget(), 6144000);

    runUntilCaptureEnds();
    ASSERT_TRUE (waitUntilReady());
    const auto* handed = handedCapture();
    ASSERT_NE (handed, nullptr);
    EXPECT_EQ (handed->getRecordedSamples(), 5760000);
    EXPECT_EQ (handed->getRecording()->getSample (0, 5759999), code (5759999, 0));

    // The next buffer has the new length; a prepare at the same rate logs nothing more.
    recorder().waitForInput();
    EXPECT_EQ (recorder().getCaptureBuffer()->getNumSamples(), 11520000);
    prepare (96000.0, 512);
    EXPECT_EQ (logged (home, "Sample Buffer was too short!"), 1);
    recorder().cancelCapture();
}

//==============================================================================
TEST_F (CaptureFixture, CapturesTheFirstTwoChannelsOfAnyLayout)
{
    for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::quadraphonic() })
    {
        SCOPED_TRACE (layout.getDescription());
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        ASSERT_TRUE (processor->setBusesLayout (buses));
        prepare (48000.0, 512, layout.size());
        transport (120.0, 0.0);
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();
        ASSERT_EQ (runUntilCaptureStarts(), 0);
        runUntilCaptureEnds();

        // Read before the message loop runs again, as waitUntilReady hands this buffer on and puts
        // a new one in its place.
        const auto& buffer = *recorder().getCaptureBuffer();
        for (const auto i : { 0, 1000, 383999 })
        {
            EXPECT_EQ (buffer.getSample (0, i), code (i, 0));
            // With four channels, the second holds the host's channel 1 at three quarters of
            // channel 0, so nothing is mixed in from the others. A mono host leaves it silent.
            EXPECT_EQ (buffer.getSample (1, i), layout.size() == 1 ? 0.0f : code (i, 1));
        }

        ASSERT_TRUE (waitUntilReady());
    }
}

TEST_F (CaptureFixture, MetersTheSumOfBothChannelsInThreeBands)
{
    struct Case
    {
        const char* name;
        double frequency; // 0: silence
        int loudestBand, quietestBand;
    };

    const Case cases[] = {
        { "100 Hz", 100.0, 0, 2 },
        { "6 kHz", 6000.0, 2, 0 },
        { "silence", 0.0, -1, -1 },
    };

    prepare (48000.0, 512);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        transport (120.0, 0.0);
        ASSERT_TRUE (waitUntilReady());
        recorder().waitForInput();

        float levels[3] = {};
        // The loop stands in for runBlock, which would overwrite the sine with the position code.
        // The factor 2.0 below is 120 bpm in quarters per second.
        for (int block = 0; block < 90; ++block)
        {
            playHead.set (bpm, (double) timelineSample / sampleRate * 2.0, true);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto phase = juce::MathConstants<double>::twoPi * c.frequency * (double) (timelineSample + i) / sampleRate;
                host.setSample (0, i, 0.25f * (float) std::sin (phase));
                host.setSample (1, i, 0.25f * (float) std::sin (phase));
            }

            processor->processBlock (host, midi);
            timelineSample += blockSize;

            // Reading clears the levels, so the ones taken after the loop cover blocks 61 to 89
            // and leave out the onset of the tone.
            if (block == 60) // settled: read and reset, as the recording view does
                for (int band = 0; band < 3; ++band)
                    capture().takeBandLevel (band);
        }

        for (int band = 0; band < 3; ++band)
            levels[band] = capture().takeBandLevel (band);

        EXPECT_NEAR (capture().getCaptureProgress(), 90 * 512 / 384000.0f, 1e-6f);

        if (c.frequency == 0.0)
        {
            EXPECT_EQ (capture().getCapturePeak(), 0.0f);
            for (const auto level : levels)
                EXPECT_FLOAT_EQ (level, 0.1f) << "silence reads as the lowest mark";
        }
        else
        {
            // Both channels carry the same sine at 0.25, in phase, so their sum peaks at 0.5; a
            // meter on one channel would show 0.25.
            EXPECT_NEAR (capture().getCapturePeak(), 0.5f, 0.001f) << "left plus right";
            EXPECT_GT (levels[c.loudestBand], 0.85f);
            EXPECT_LT (levels[c.quietestBand], levels[1]);
            EXPECT_LT (levels[1], levels[c.loudestBand]);
        }

        EXPECT_EQ (capture().takeBandLevel (0), 0.0f) << "reading resets";
        recorder().cancelCapture();
        runBlock();
    }
}

//==============================================================================
TEST_F (CaptureFixture, ACaptureStartsWhileASettingsSaveHoldsTheFileAndTheAudioThreadNeverWaitsOrLocks)
{
    prepare (48000.0, 512);
    settings().setValue ("barsToMatch", 2);
    // The bar line at ppq 4 lies 240 samples into the first armed block.
    transport (120.0, 3.99);
    ASSERT_TRUE (waitUntilReady());
    recorder().waitForInput();

    // Another thread saves the settings: a save holds the properties file's lock while it builds
    // and writes the whole file.
    juce::WaitableEvent saving, saveMayEnd;
    // The saver keeps the lock until it is told to let go. Waiting for its signal first makes sure
    // that the lock is held before the audio block starts.
    std::thread saver ([this, &saving, &saveMayEnd]
        {
            const juce::ScopedLock sl (settings().getFile().getLock());
            saving.signal();
            saveMayEnd.wait (-1); });
    ASSERT_TRUE (saving.wait (5000));

    // The block that starts the capture runs on its own thread, so that a callback stuck behind
    // the save shows as a missed deadline instead of a hung test.
    juce::WaitableEvent blockReturned;
    qls::test::RealtimeCounts startCounts;
    std::thread audio ([this, &blockReturned, &startCounts]
        {
            {
                // The inner scope ends the counting before blockReturned is signalled, so the
                // test's own signalling stays out of the counts.
                const qls::test::RealtimeCounter counter;
                runBlock();
                startCounts = counter.counts();
            }
            blockReturned.signal(); });

    // The result is kept and checked after the joins, since leaving the test with a joinable
    // std::thread would terminate the process. The save is released before joining the audio
    // thread: a callback stuck on the lock could not return otherwise, and the join would hang.
    const auto returnedInTime = blockReturned.wait (5000);
    saveMayEnd.signal();
    audio.join();
    saver.join();

    EXPECT_TRUE (returnedInTime) << "the block callback waited for the settings save";
    EXPECT_EQ (startCounts, qls::test::RealtimeCounts {});
    EXPECT_EQ (recorder().getState(), RecorderState::recording);
    EXPECT_EQ (capture().getCaptureTarget(), 2 * 96000) << "the bar count read when the capture was armed";

    // The rest of the capture, its end included.
    qls::test::RealtimeCounts counts;
    {
        const qls::test::RealtimeCounter counter;

        // Two bars are 192000 samples, of which the first block took 272, so about 375 blocks
        // finish the capture, well inside the limit of 900. The extra block after the loop counts
        // the callback once more with the capture finished.
        for (int block = 0; block < 900 && recorder().getState() == RecorderState::recording; ++block)
            runBlock();

        runBlock();
        counts = counter.counts();
    }

    EXPECT_EQ (recorder().getState(), RecorderState::finished);
    EXPECT_EQ (counts, qls::test::RealtimeCounts {});
}
