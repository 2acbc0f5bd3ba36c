/*
 * Follows previews from the request to the mixed output: the loop is fetched from a loopback
 * server, decoded, fitted to the host's rate and tempo, handed to the audio thread and mixed block
 * by block. Many tests skip the fetch and hand over a ramp, whose sample values tell which preview
 * sample was mixed where. Blocks and the message loop have to alternate, because the callback
 * takes and plays buffers while timers free old ones, return the player to idle and report to the
 * result rows. Handing over a null buffer stops the preview, and cases that share a processor wait
 * for idle before the next begins.
 */
#include "audio/PlaybackFixture.h"
#include "audio/QlsPlaybackProcessorThread.h"
#include "audio/QlsPreviewEngine.h"
#include "support/AudioMeasure.h"
#include "support/RealtimeCounter.h"

using qls::UiPlayState;
using qls::test::PlaybackFixture;

//==============================================================================
TEST_F (PlaybackFixture, StoppedHostPlaysTheLoopOnceFromTheStartAndTheRowReturnsToStopped)
{
    const auto length = beatsToSamples (4.0, 120.0, 48000.0);
    const auto url = serve ("/audio/one-bar", *ramp (length), 48000.0);
    transport (120.0, 0.0);
    runBlock (false);

    request ("one-bar", url, 120.0);
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::playing; },
        false));
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([this]
        { return ! rowStates.empty(); }));
    EXPECT_EQ (rowStates, std::vector<UiPlayState> { UiPlayState::playing });

    // The block that took the buffer mixed its start; at about real time from there to the end.
    EXPECT_EQ (mixedAt (0), 0);
    // The block that took the buffer already mixed samples 0 to 511, so the count goes on at 512.
    // The loop is 96000 samples, or 187.5 blocks: the last block holds 256 loop samples and then
    // silence, with no wrap to the start.
    auto next = blockSize;

    while (playback().getState() == PlaybackState::playing)
    {
        runBlock (false);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (mixedAt (i), next < length ? next++ : -1) << i;
        qls::test::drainMessageLoop();
        juce::Thread::sleep (5);
    }

    EXPECT_EQ (next, length);
    // The housekeeping timer may already have run in the message loop after the last block and
    // moved the ended preview on to idle.
    EXPECT_TRUE (playback().getState() == PlaybackState::ended || playback().getState() == PlaybackState::idle);
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::idle; },
        false));
    EXPECT_EQ (rowStates, (std::vector<UiPlayState> { UiPlayState::playing, UiPlayState::stopped }));

    runBlock (false);
    EXPECT_EQ (host.getMagnitude (0, blockSize), 0.0f);

    ASSERT_FALSE (progressSeen.empty());
    for (auto p : progressSeen)
        EXPECT_TRUE (p >= 0.0f && p < 1.0f) << p;

    // Each stage of the preparation must show up exactly once; a second line would mean that the
    // request was prepared twice. The file is already at the host's rate and normalising is off,
    // so those two stages leave no line.
    for (const auto* line : { "* Playback requested for one-bar", "Stop instruction passed to playback engine", "Loading file from API one-bar",
             "Decompressing new audio file", "Time-stretching new audio data.", "New buffer and play instruction passed to playback engine" })
        EXPECT_EQ (logged (line), 1) << line;
    EXPECT_EQ (logged ("Re-sampling"), 0);
    EXPECT_EQ (logged ("Normalising"), 0);
}

TEST_F (PlaybackFixture, SeekWhileStoppedContinuesFromTheFraction)
{
    struct Case
    {
        float fraction;
        int expectedPosition; // -1: the seek ends the preview
    };
    // A fraction is taken of the buffer's length: 0.5 × 48000 = 24000. A fraction of 1.0 lands on
    // 48000, one past the last sample, so nothing is left to play and the preview ends in that
    // block.
    const Case cases[] = { { 0.5f, 24000 }, { 0.25f, 12000 }, { 0.0f, 0 }, { 1.0f, -1 } };
    const int length = 48000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fraction);
        ASSERT_TRUE (startRamp (length, false));
        runBlock (false);
        // startRamp returned after the block that mixed samples 0 to 511, so this second block
        // starts at 512. It shows that playback is moving before the seek interrupts it.
        EXPECT_EQ (mixedAt (0), blockSize);

        playback().setSeek (c.fraction);
        runBlock (false);

        if (c.expectedPosition < 0)
        {
            EXPECT_EQ (mixedAt (0), -1);
            EXPECT_EQ (playback().getState(), PlaybackState::ended);
        }
        else
        {
            EXPECT_EQ (mixedAt (0), c.expectedPosition);
            EXPECT_EQ (mixedAt (blockSize - 1), c.expectedPosition + blockSize - 1);
            EXPECT_EQ (playback().getState(), PlaybackState::playing);

            // The seek is taken once: the next block goes on from there.
            runBlock (false);
            EXPECT_EQ (mixedAt (0), c.expectedPosition + blockSize);
        }

        // A null buffer clears the preview. The next case must not hand over its ramp while this
        // one is pending, or its first mixed samples would not be the ones expected.
        handOver (nullptr);
        ASSERT_TRUE (runUntil ([this]
            { return playback().getState() == PlaybackState::idle && ! playback().isBufferPending(); },
            false));
    }
}

//==============================================================================
TEST_F (PlaybackFixture, LoopsRestartOnTheHostsBarLines)
{
    struct Case
    {
        const char* name;
        double bpm;
        int numerator, denominator;
        double loopBeats;
        double loopQuarters; // the expected loop length L
    };

    // The loop length in bars is rounded up to a power of two: 3 bars repeat every 4 bars (16
    // quarters) and 5 bars every 8 (32 quarters). In the rest of that span the loop wraps early.
    // At quarter 13 the 3-bar loop of 288000 samples is at 13 × 24000 = 312000, which wraps to
    // 24000, and at quarter 16 it starts over on the bar line. A 6/8 bar is 3 quarters, so two
    // bars make 6.
    const Case cases[] = {
        { "2-bar loop at 120 in 4/4", 120.0, 4, 4, 8.0, 8.0 },
        { "3-bar loop at 120 in 4/4", 120.0, 4, 4, 12.0, 16.0 },
        { "1-bar loop at 97 in 4/4", 97.0, 4, 4, 4.0, 4.0 },
        { "2-bar loop at 90 in 6/8", 90.0, 6, 8, 6.0, 6.0 },
        { "5-bar loop at 120 in 4/4", 120.0, 4, 4, 20.0, 32.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = beatsToSamples (c.loopBeats, c.bpm, sampleRate);
        // Starting at -1 covers negative positions, where the loop has to be entered from its end:
        // for the 2-bar loop at 120 bpm, -24000 becomes 192000 - 24000 = 168000.
        transport (c.bpm, -1.0, c.numerator, c.denominator);
        ASSERT_TRUE (startRamp (length));

        // Two loop lengths and a bit, starting on a count-in before the song start.
        while (currentPpq() < 2.2 * c.loopQuarters)
        {
            // Taken before the block runs, because runBlock moves the timeline on and the mixed
            // audio belongs to the position at the block's start.
            const auto ppq = currentPpq();
            runBlock();
            ASSERT_EQ (mixedAt (0), expectedStart (ppq, c.loopQuarters, c.bpm, length)) << "ppq " << ppq;
        }

        handOver (nullptr);
        ASSERT_TRUE (runUntil ([this]
            { return playback().getState() == PlaybackState::idle && ! playback().isBufferPending(); }));
    }
}

TEST_F (PlaybackFixture, PreviewIsSilentWhileACaptureRunsAndResumesInStepAfterIt)
{
    // A 2-bar loop at 120 bpm; the capture is armed in bar 1 and starts on bar 2 (ppq 4).
    for (const bool sync : { true, false })
    {
        SCOPED_TRACE (sync ? "sync to the capture point" : "aligned to the song start");
        settings().setValue ("syncToMatchPoint", sync);
        // The old instance is destroyed before the new one is built, so the two do not exist side
        // by side, and no capture point is left from the previous pass. The lines below repeat
        // what the fixture's constructor does. The sync setting is not set again and has to carry
        // over from the old instance.
        processor.reset();
        processor = std::make_unique<QlsProcessor>();
        processor->setPlayHead (&playHead);
        settings().setValue ("playVolume", 0.0);
        settings().setValue ("normaliseMatches", false);
        playback().housekeeping();
        prepare (48000.0, 512);

        const auto length = beatsToSamples (8.0, 120.0, sampleRate);
        transport (120.0, 0.0);
        ASSERT_TRUE (startRamp (length));

        while (currentPpq() < 2.0)
            runBlock();

        recorder().waitForInput();
        ASSERT_EQ (recorder().getState(), RecorderState::armed);

        // No message loop runs in here, so the state stays finished after the capture's last block
        // and ends the loop. That last block is left out of the silence check, as the state is
        // read after it has been processed.
        while (recorder().getState() == RecorderState::armed || recorder().getState() == RecorderState::recording)
        {
            runBlock();
            if (recorder().getState() != RecorderState::finished)
            {
                ASSERT_EQ (host.getMagnitude (0, blockSize), 0.0f) << "ppq " << currentPpq();
            }
        }

        EXPECT_DOUBLE_EQ (processor->getCapture().getCaptureStartPpq(), 4.0);

        for (int block = 0; block < 1000; ++block)
        {
            const auto ppq = currentPpq();
            runBlock();
            // With sync, the loop counts from the capture's start at quarter 4; adding 8, one
            // whole loop, does not change the remainder. At quarter 20, where a four-bar capture
            // ends, the synced loop is at its start (16 mod 8 = 0), while the one aligned to the
            // song is halfway through (20 mod 8 = 4, sample 96000).
            ASSERT_EQ (mixedAt (0), expectedStart (sync ? ppq - 4.0 + 8.0 : ppq, 8.0, 120.0, length)) << "ppq " << ppq;
        }
    }
}

//==============================================================================
TEST_F (PlaybackFixture, ShortLoopsAreFixedUpToWholeBeats)
{
    struct Case
    {
        const char* name;
        double fileRate;
        double beats;
        const char* format;
        int expectedLength; // at 120 bpm and 48 kHz
        const char* logged;
    };

    // A beat is 24000 samples at 120 bpm and 48 kHz. 9.5 beats are 228000 samples and get 12000 of
    // silence to reach 10 beats; 7.95 beats get 1200 to reach 8. At 8.05 beats the length stays
    // 193200 and the log just notes the odd length. The 44.1 kHz file of 9.5 beats also gets
    // 12000, so the padding is counted in samples at the host's rate. The messages contain the
    // loop ids, which follow the row order: moving a row means renumbering them.
    const Case cases[] = {
        { "9.5 beats", 48000.0, 9.5, "wav", 240000, "Sample loop-0 was a little short to loop properly adding 12000 samples" },
        { "7.95 beats", 48000.0, 7.95, "wav", 192000, "Sample loop-1 was a little short to loop properly adding 1200 samples" },
        { "8.05 beats", 48000.0, 8.05, "wav", 193200, "loop-2 is 8.050 beats long, this suggests the bpm is out." },
        { "8 beats", 48000.0, 8.0, "wav", 192000, nullptr },
        { "8 beats at 44.1 kHz", 44100.0, 8.0, "wav", 192000, "Re-sampling new audio data to 48000" },
        { "9.5 beats at 44.1 kHz", 44100.0, 9.5, "wav", 240000, "Sample loop-5 was a little short to loop properly adding 12000 samples" },
        { "AIFF", 48000.0, 8.0, "aiff", 192000, nullptr },
        { "FLAC", 48000.0, 8.0, "flac", 192000, nullptr },
        { "Ogg Vorbis", 48000.0, 8.0, "ogg", 192000, nullptr },
        { "Ogg Vorbis at 44.1 kHz", 44100.0, 8.0, "ogg", 192000, "Re-sampling new audio data to 48000" },
    };

    // The host stands at the start, so that the buffer begins at the loop's start.
    transport (120.0, 0.0);
    runBlock (false);
    // Serves as the number in the loop id and, once incremented, as the number of hand-overs to
    // wait for, so a case cannot pass on the buffer of the one before.
    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto id = "loop-" + juce::String (index);
        const auto fileLength = beatsToSamples (c.beats, 120.0, c.fileRate);
        auto loop = ramp (fileLength);
        loop->applyGain (0.5f);
        const auto url = serve ("/audio/" + id.toStdString(), *loop, c.fileRate, c.format);

        // The re-sampling line is written by several cases, so the check is for one more
        // occurrence than before the request and not for a total.
        const auto loggedBefore = c.logged != nullptr ? logged (c.logged) : 0;
        request (id, url, 120.0);
        ASSERT_TRUE (waitForPreview (++index, false));
        EXPECT_EQ (currentLength(), c.expectedLength);

        // The space after the id matters: the request line has the id at its end, while a fix-up
        // line goes on after it. Without the space the request itself would be counted.
        if (c.logged != nullptr)
            EXPECT_EQ (logged (c.logged), loggedBefore + 1) << c.logged;
        else
            EXPECT_EQ (logged (id + " "), 0) << "a fix-up line";

        // Without a rate change the loop arrives sample for sample, silence after it.
        if (c.fileRate == sampleRate && juce::String (c.format) == "wav")
        {
            const auto* played = playback().getCurrentBuffer();
            EXPECT_EQ (played->getSample (0, fileLength - 1), loop->getSample (0, fileLength - 1));
            if (c.expectedLength > fileLength)
            {
                EXPECT_EQ (played->getMagnitude (0, fileLength, c.expectedLength - fileLength), 0.0f);
            }
        }
    }
}

TEST_F (PlaybackFixture, PreviewIsStretchedToTheHostTempoAndNormalised)
{
    settings().setValue ("normaliseMatches", true);
    playback().housekeeping();

    // A 4-bar loop at 90 bpm and 44.1 kHz played at 120 bpm and 48 kHz, a tone up 2 semitones.
    // 441 Hz fills the loop with whole cycles: a loop point that jumps in phase overshoots in any
    // stretch, by up to 4 dB for a pure tone.
    const auto fileLength = beatsToSamples (16.0, 90.0, 44100.0);
    // The file has 470400 samples and a 441 Hz cycle takes 100 of them at 44.1 kHz, so exactly
    // 4704 cycles fit and the end joins the start without a jump.
    auto loop = std::make_unique<juce::AudioBuffer<float>> (2, fileLength);
    for (int i = 0; i < fileLength; ++i)
        for (int ch = 0; ch < 2; ++ch)
            loop->setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    const auto url = serve ("/audio/slow", *loop, 44100.0);

    transport (120.0, 0.0);
    runBlock();
    request ("slow", url, 90.0, 2.0);
    ASSERT_TRUE (waitForPreview (1));

    // Normalised on the source, before the stretch: the stretch's own peak stays within half a
    // decibel of it.
    const auto* played = playback().getCurrentBuffer();
    // The buffer lasts 16 beats at the host's 120 bpm, 24000 samples each. The pitch shift must
    // not alter this length.
    EXPECT_EQ (played->getNumSamples(), 16 * 24000);
    // The source peaks at 0.3, so a peak near 0.95 can come only from normalising. The tolerance
    // of 0.055 is about half a decibel at that level.
    EXPECT_NEAR (played->getMagnitude (0, played->getNumSamples()), 0.95f, 0.055f);
    EXPECT_EQ (logged ("Normalising new audio data"), 1);
    EXPECT_EQ (logged ("Re-sampling new audio data to 48000"), 1);

    // Zero crossings of the middle second: 441 Hz × 2^(2/12) = 495.0 Hz.
    int crossings = 0;
    // Counts rising crossings, one per cycle, over 48000 samples or one second, so the count is
    // the frequency in hertz. Left at 441 Hz, the tone would miss the tolerance of 3 by far.
    for (int i = 96000; i < 144000; ++i)
        crossings += played->getSample (0, i - 1) < 0.0f && played->getSample (0, i) >= 0.0f ? 1 : 0;
    EXPECT_NEAR (crossings, 495.0, 3.0);
}

//==============================================================================
TEST_F (PlaybackFixture, APreviewPlaysWhileItIsStretchedAndSoundsAsTheWholePreparationDoes)
{
    // Drums and chords, 4 bars at 90 bpm, played at 120 bpm and up 2 semitones: the loop lasts 16
    // quarter notes. The host starts at its beginning, in its middle and just before its end, so
    // that the last case crosses the loop point while the buffer still fills.
    settings().setValue ("normaliseMatches", true);
    playback().housekeeping();
    const auto beat = beatsToSamples (1.0, 90.0, 48000.0);
    auto loop = qls::test::makeChord (2, 16 * beat, 48000.0, 0.4f);
    const auto drums = qls::test::makeClicks (2, 16 * beat, beat / 2, 2000);
    for (int channel = 0; channel < 2; ++channel)
        loop.addFrom (channel, 0, drums, channel, 0, loop.getNumSamples());
    const auto url = serve ("/audio/drums-and-chords", loop, 48000.0);

    // The reference preparation further down reads from a file and not from the server, so the
    // same loop is also written to disk, again as 32-bit WAV like the served one.
    const auto file = home.folder().getChildFile ("drums-and-chords.wav");
    {
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created, so the local pointer gives it up
        // here; otherwise it would be deleted twice. If creation fails, the local pointer still
        // owns it.
        stream.release();
        writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    }

    int index = 0;
    // At 15.6 the loop point is 0.4 quarters away, which is 9600 samples or under 19 blocks.
    for (const auto hostStart : { 0.0, 7.0, 15.6 })
    {
        SCOPED_TRACE (hostStart);
        transport (120.0, hostStart);
        runBlock();
        const auto id = "progressive-" + juce::String (index);
        request (id, url, 90.0, 2.0);

        // Blocks are recorded, counted for the audio thread's rules, from the request until the
        // buffer is complete and a hundred more have played. The test's host runs faster than
        // real time, so it may catch up with the stretch: frames not ready yet are silent.
        struct Block
        {
            double ppq;
            bool complete;
            juce::AudioBuffer<float> audio;
        };
        std::vector<Block> blocks;
        qls::test::RealtimeCounts counts;
        int blocksAfterComplete = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (blocksAfterComplete < 100 && juce::Time::getMillisecondCounter() < deadline)
        {
            const auto ppq = currentPpq();
            {
                // The counter covers just the block callback. Reading the log, copying the block
                // and draining the message loop allocate and touch files, and would spoil the
                // counts if they ran inside this scope.
                const qls::test::RealtimeCounter counter;
                runBlock();
                const auto block = counter.counts();
                counts.allocations += block.allocations;
                counts.frees += block.frees;
                counts.locks += block.locks;
                counts.waits += block.waits;
                counts.fileCalls += block.fileCalls;
            }

            // The log count rises by one per preview, so more than index hand-overs means that
            // this case's buffer has arrived. The other conditions make sure that the audio thread
            // has taken it and that the stretch has reached its end.
            const bool complete = logged ("New buffer and play instruction passed to playback engine") > index && ! playback().isBufferPending()
                && playback().getState() == PlaybackState::playing && playback().isCurrentBufferComplete();
            blocks.push_back ({ ppq, complete, host });
            blocksAfterComplete += complete ? 1 : 0;
            qls::test::drainMessageLoop();
            juce::Thread::sleep (1);
        }
        ++index;
        ASSERT_EQ (blocksAfterComplete, 100);
        EXPECT_EQ (counts, qls::test::RealtimeCounts {});

        // The same request prepared whole, from the same point of the loop.
        PlaybackRequest whole;
        whole.loopId = id;
        whole.sourceBpm = 90.0;
        whole.targetBpm = 120.0;
        whole.semitones = 2.0;
        // The buffer does not have to begin at the loop's start: preparation begins near the point
        // the host will reach first. The reference has to start at the same point, or its samples
        // would not line up with the played ones.
        const auto loopStart = playback().getCurrentLoopStart();
        const auto reference = QlsPlaybackProcessorThread::prepareBuffer (
            file, whole, 48000.0, true, []
            { return false; },
            []
            { return false; },
            loopStart);
        ASSERT_NE (reference, nullptr);
        ASSERT_EQ (reference->getNumSamples(), currentLength());
        const auto length = reference->getNumSamples();

        // Each sample against the whole preparation at the host's position: the same, or silent
        // while its frame was not ready; once the buffer is complete nothing is silent.
        double error = 0.0, signal = 0.0;
        int waitedFor = 0, silentWhenComplete = 0;
        for (const auto& block : blocks)
        {
            const auto start = QlsPreviewEngine::loopPosition (block.ppq, 120.0, 4.0, -1.0, length, 48000.0);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                {
                    // Turns a position in the loop into an index in the buffer, which begins at
                    // loopStart. With a length of 384000 and loopStart at 168000, position 100
                    // gives -167900, and adding the length before the second remainder makes it
                    // 216100 and not a negative index.
                    const auto expected = (double) reference->getSample (channel, ((start + i - loopStart) % length + length) % length);
                    const auto played = (double) block.audio.getSample (channel, i);
                    // Exact silence where the reference has signal marks a frame that was not
                    // ready. Such samples are counted apart and kept out of the error, which would
                    // otherwise measure the waiting and not the sound.
                    if (played == 0.0 && expected != 0.0)
                    {
                        (block.complete ? silentWhenComplete : waitedFor)++;
                        continue;
                    }
                    error += juce::square (played - expected);
                    signal += juce::square (expected);
                }
        }
        EXPECT_EQ (silentWhenComplete, 0);
        // Guards the ratio below: were every compared sample silent, the error would be zero and
        // the comparison would pass without having heard anything.
        ASSERT_GT (signal, 0.0);
        // Error energy at least 60 dB under the signal's is at most a millionth of it. The floor
        // of 1e-30 keeps the logarithm finite when the two match exactly.
        EXPECT_LT (10.0 * std::log10 (juce::jmax (error, 1e-30) / signal), -60.0);
        std::cout << "[ progressive ] start at quarter " << hostStart << ": " << waitedFor / 2 << " frames waited for, "
                  << (int) blocks.size() - blocksAfterComplete << " blocks before the buffer was complete\n";

        playback().stopPreview();
        ASSERT_TRUE (runUntil ([this]
            { return playback().getState() == PlaybackState::idle && ! playback().isBufferPending(); }));
    }
}

TEST_F (PlaybackFixture, AHostTempoChangeWhileAPreviewIsPreparedRestartsItAtTheNewTempo)
{
    const auto url = serve ("/audio/tempo", *ramp (beatsToSamples (16.0, 90.0, 48000.0)), 48000.0);
    transport (120.0, 0.0);
    runBlock();
    request ("tempo", url, 90.0);

    // The host moves to 100 bpm while the first preparation runs.
    ASSERT_TRUE (runUntil ([this]
        { return logged ("Time-stretching new audio data.") >= 1; }));
    // The current position is worked out before transport resets the timeline, so the host goes on
    // from the same quarter and only its tempo changes.
    transport (100.0, currentPpq());
    // At 100 bpm a beat is 28800 samples, so the length of 16 × 28800 = 460800 proves that the
    // buffer was stretched for the new tempo; the abandoned one at 120 bpm would have 384000.
    ASSERT_TRUE (runUntil ([this]
        { return logged ("Host tempo changed to 100.00 bpm, restarting the preview of tempo") == 1 && playback().getState() == PlaybackState::playing
              && ! playback().isBufferPending() && playback().isCurrentBufferComplete() && currentLength() == 16 * 28800; }));

    // The row kept playing throughout, and nothing restarted it again.
    for (int i = 0; i < 100; ++i)
    {
        runBlock();
        qls::test::drainMessageLoop();
        juce::Thread::sleep (2);
    }
    EXPECT_EQ (std::count (rowStates.begin(), rowStates.end(), UiPlayState::stopped), 0);
    EXPECT_EQ (logged ("Host tempo changed"), 1);
    EXPECT_EQ (currentLength(), 16 * 28800);
}

//==============================================================================
TEST_F (PlaybackFixture, ANewRequestOvertakesTheOneBeingPrepared)
{
    const auto first = serve ("/audio/first", *ramp (beatsToSamples (4.0, 120.0, 48000.0)), 48000.0);
    const auto second = serve ("/audio/second", *ramp (beatsToSamples (8.0, 120.0, 48000.0)), 48000.0);
    transport (120.0, 0.0);
    runBlock();

    std::vector<UiPlayState> firstRow, secondRow;
    request ("first", first, 120.0, 0.0, &firstRow);
    request ("second", second, 120.0, 0.0, &secondRow);
    // Checked before the message loop or a block has run: the second request itself tells the
    // first row that it has stopped.
    EXPECT_EQ (firstRow, std::vector<UiPlayState> { UiPlayState::stopped });

    ASSERT_TRUE (waitForPreview (1));
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return ! secondRow.empty(); }));
    // The two loops differ in length, 96000 samples against 192000, so the length tells which one
    // is playing.
    EXPECT_EQ (currentLength(), 192000);
    EXPECT_EQ (secondRow, std::vector<UiPlayState> { UiPlayState::playing });
    EXPECT_EQ (firstRow, std::vector<UiPlayState> { UiPlayState::stopped });

    // Nothing of the first is prepared later.
    for (int i = 0; i < 100; ++i)
    {
        runBlock();
        qls::test::drainMessageLoop();
        juce::Thread::sleep (5);
    }
    // Still one hand-over after at least half a second of blocks and message loop, so the
    // overtaken request did not arrive late and replace the newer preview.
    EXPECT_EQ (logged ("New buffer and play instruction passed to playback engine"), 1);
    EXPECT_EQ (currentLength(), 192000);
}

TEST_F (PlaybackFixture, AFailedFetchTellsTheRowAndTheUser)
{
    transport (120.0, 0.0);
    request ("missing", server.baseUrl() + "audio/missing", 120.0);

    ASSERT_TRUE (runUntil ([this]
        { return ! rowStates.empty(); }));
    EXPECT_EQ (rowStates, std::vector<UiPlayState> { UiPlayState::stopped });

    const auto notices = processor->getContext().uiAccess().getPendingNotifications();
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].message, QlsPlayback::fetchFailedMessage);
    // The player has to settle back to idle after the failure, with nothing pending, so that a
    // later request finds it free. A length of -1 below means that it holds no buffer.
    EXPECT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::idle && ! playback().isBufferPending(); }));
    EXPECT_EQ (currentLength(), -1);
}

TEST_F (PlaybackFixture, ASuspendedHostGetsANoticeAfterAboutTwoSeconds)
{
    const auto url = serve ("/audio/loop", *ramp (48000), 48000.0);

    // No block arrives: the host does not process.
    const auto started = juce::Time::getMillisecondCounter();
    request ("loop", url, 120.0);

    // The instance's own start-up notices (the version check finds no service) may come first.
    auto& ui = processor->getContext().uiAccess();
    const auto suspendedNoticeShown = [&]
    {
        for (const auto& notice : ui.getPendingNotifications())
            if (notice.message == QlsPlayback::suspendedMessage)
                return true;

        return false;
    };
    // Runs the message loop alone. The fixture's own runUntil would feed blocks in between, and
    // the host would no longer count as suspended.
    ASSERT_TRUE (qls::test::runMessageLoopUntil (suspendedNoticeShown, 15000));
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    // The bound sits a little under two seconds to allow for timer and clock granularity. It
    // catches a request that gives up at once.
    EXPECT_GE (elapsed, 1900u);
    EXPECT_EQ (logged ("Spent >2s waiting for playback to be ready when requesting new playback and abandoned request. bailout 20"), 1);
    qls::test::drainMessageLoop();
    // The abandoned request leaves the row without any play state, unlike a failed fetch, which
    // reports stopped.
    EXPECT_TRUE (rowStates.empty());
}

//==============================================================================
TEST_F (PlaybackFixture, VolumeSetsTheGainAndMinus100IsSilence)
{
    struct Case
    {
        double volumeDb;
        float expectedGain;
    };
    // Gain is 10^(dB / 20): -6 dB gives 0.501187 and 6 dB gives 1.995262. By that formula -100 dB
    // would still be 0.00001; the table wants true zero there and below.
    const Case cases[] = { { 0.0, 1.0f }, { -6.0, 0.501187f }, { 6.0, 1.995262f }, { -100.0, 0.0f }, { -120.0, 0.0f } };

    transport (120.0, 0.0);
    ASSERT_TRUE (startRamp (96000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volumeDb);
        settings().setValue ("playVolume", c.volumeDb);
        // Housekeeping carries the changed setting over to the audio side. The new gain must then
        // hold from the very first sample of the next block, which is the one checked.
        playback().housekeeping();

        const auto ppq = currentPpq();
        runBlock();
        const auto position = expectedStart (ppq, 4.0, 120.0, 96000);
        EXPECT_NEAR (host.getSample (0, 0), c.expectedGain * (float) (position + 1) / 524288.0f, 1e-6f);
        EXPECT_NEAR (host.getSample (1, 0), -c.expectedGain * (float) (position + 1) / 524288.0f, 1e-6f);
        // Volume does not touch the transport: even at silence the preview keeps playing, so
        // turning it up again finds it in step with the host.
        EXPECT_EQ (playback().getState(), PlaybackState::playing);
    }
}

TEST_F (PlaybackFixture, TheHandOverFadesTheOldPreviewOutInOneBlock)
{
    transport (120.0, 0.0);
    ASSERT_TRUE (startRamp (96000));
    runBlock();

    handOver (ramp (48000));
    const auto ppq = currentPpq();
    runBlock();
    EXPECT_EQ (playback().getState(), PlaybackState::stopped);

    // A quarter is 24000 samples at this tempo and rate. So few blocks have run that the position
    // is still inside the first pass of the 96000-sample loop and needs no wrap.
    const auto start = juce::roundToInt (ppq * 24000.0);
    for (int i = 0; i < blockSize; ++i)
    {
        const auto unfaded = (float) (start + i + 1) / 524288.0f;
        // The fade is linear over the block and starts at full level: sample 0 is unchanged,
        // sample 256 is at half and sample 511 at 1/512. The new ramp must not be heard yet, as
        // its samples would not match these values.
        EXPECT_NEAR (host.getSample (0, i), unfaded * (1.0f - (float) i / (float) blockSize), 1e-6f) << i;
    }

    // The timer frees the old buffer, then the new one is taken.
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::playing && currentLength() == 48000; }));
}

TEST_F (PlaybackFixture, TheAudioThreadNeitherAllocatesFreesLocksWaitsNorTouchesFilesInAnyPreviewBranch)
{
    transport (120.0, 0.0);
    ASSERT_TRUE (startRamp (96000));

    qls::test::RealtimeCounts counts;
    // Adds up the counts of single blocks. Work done by the message loop, by hand-overs and by the
    // blocks inside runUntil stays out of the totals.
    auto countedBlock = [&] (bool playing)
    {
        const qls::test::RealtimeCounter counter;
        runBlock (playing);
        const auto block = counter.counts();
        counts.allocations += block.allocations;
        counts.frees += block.frees;
        counts.locks += block.locks;
        counts.waits += block.waits;
        counts.fileCalls += block.fileCalls;
    };

    // Loop wraps while playing, a tempo change, a seek and the end while stopped.
    for (int block = 0; block < 2000; ++block)
    {
        // Changing bpm alone also moves the position, because currentPpq applies the tempo to the
        // whole timeline so far: about 21 quarters become about 23. The block therefore meets a
        // jump together with the new tempo.
        if (block == 1000)
            bpm = 131.0;
        countedBlock (true);
    }

    // Seeking to 0.9 of 96000 leaves 9600 samples, so the stopped preview ends within 19 blocks.
    // No message loop runs in between, which is why the state can still be read as ended.
    playback().setSeek (0.9f);
    while (playback().getState() == PlaybackState::playing)
        countedBlock (false);
    EXPECT_EQ (playback().getState(), PlaybackState::ended);

    // A start, then a new buffer handed over while one plays: one faded-out block.
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::idle; }));
    handOver (ramp (96000));
    countedBlock (true);
    EXPECT_EQ (playback().getState(), PlaybackState::playing);
    handOver (ramp (48000));
    countedBlock (true);
    EXPECT_EQ (playback().getState(), PlaybackState::stopped);

    // The new buffer starts; then a stop fades it out, and the "none" behind it is taken.
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::playing && ! playback().isBufferPending(); }));
    // Stopping takes two steps on the audio thread: this block fades out the old buffer, and once
    // the timer has brought the player to idle, a later block takes the empty hand-over and clears
    // the pending flag.
    handOver (nullptr);
    countedBlock (true);
    EXPECT_EQ (playback().getState(), PlaybackState::stopped);
    ASSERT_TRUE (runUntil ([this]
        { return playback().getState() == PlaybackState::idle; }));
    countedBlock (true);
    EXPECT_EQ (playback().getState(), PlaybackState::stopped);
    EXPECT_FALSE (playback().isBufferPending());

    EXPECT_EQ (counts, qls::test::RealtimeCounts {});
}

//==============================================================================
TEST (PlaybackTempo, TargetTempoHalvesOrDoublesTheHostTempoTowardsTheLoops)
{
    struct Case
    {
        double host, loop;
        bool autoMultiply;
        double expected;
    };

    // The host tempo is halved or doubled until it is closest to the loop's: 200 against 45 is
    // halved twice to 50, and 60 against 125 doubles to 120. For 100 against 140 it stays, since
    // 200 would be 60 away and 100 is 40 away. A host at 5 bpm gives way to the loop's own tempo,
    // and a loop tempo of 0 leaves the host's. With the option off the host tempo passes through
    // unchanged, even 0.
    const Case cases[] = {
        { 140.0, 70.0, true, 70.0 },
        { 140.0, 80.0, true, 70.0 },
        { 60.0, 125.0, true, 120.0 },
        { 120.0, 120.0, true, 120.0 },
        { 100.0, 140.0, true, 100.0 },
        { 200.0, 45.0, true, 50.0 },
        { 5.0, 90.0, true, 90.0 },
        { 120.0, 0.0, true, 120.0 },
        { 140.0, 70.0, false, 140.0 },
        { 0.0, 90.0, false, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (QlsPlayback::targetTempo (c.host, c.loop, c.autoMultiply), c.expected) << c.host << " / " << c.loop;
}
