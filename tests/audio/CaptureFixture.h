#pragma once

#include "matching/QlsFirstMatchThread.h"
#include "plugin/QlsProcessor.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace qls::test
{
    /** A processor in a temporary home, driven block by block along a scripted host timeline.

        The host's audio encodes the position on the timeline: sample n of channel c holds
        (n mod 8192) / 8192 × (4 - c) / 4, exact in a float, so a captured sample tells where on
        the timeline it was taken.
    */
    struct CaptureFixture : public ::testing::Test
    {
        CaptureFixture()
        {
            processor = std::make_unique<QlsProcessor>();
            processor->setPlayHead (&playHead);
        }

        ~CaptureFixture() override { processor.reset(); }

        static float code (juce::int64 timelineSample, int channel)
        {
            return (float) (timelineSample % 8192) / 8192.0f * (float) (4 - channel) / 4.0f;
        }

        void prepare (double rate, int block, int channels = 2)
        {
            sampleRate = rate;
            blockSize = block;
            processor->prepareToPlay (rate, block);
            host.setSize (channels, block);
        }

        /** Where the run starts and how the host's transport looks. */
        void transport (double newBpm, double ppq, int numerator = 4, int denominator = 4)
        {
            bpm = newBpm;
            startPpq = ppq;
            timeSignature = { numerator, denominator };
            timelineSample = 0;
        }

        /** One block at the current timeline position; allocates nothing. */
        void runBlock (bool playing = true)
        {
            playHead.set (bpm, startPpq + (double) timelineSample / sampleRate * bpm / 60.0, playing,
                timeSignature.first, timeSignature.second);

            for (int channel = 0; channel < host.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    host.setSample (channel, i, code (timelineSample + i, channel));

            processor->processBlock (host, midi);
            timelineSample += blockSize;
        }

        /** Runs blocks until the capture starts; returns the timeline sample it started on, or -1. */
        juce::int64 runUntilCaptureStarts (int maxBlocks = 2000)
        {
            for (int block = 0; block < maxBlocks; ++block)
            {
                runBlock();

                if (capture().getCapturePosition() >= 0)
                    return timelineSample - capture().getCapturePosition();
            }

            return -1;
        }

        /** Runs playing blocks until the recorder leaves recording. */
        void runUntilCaptureEnds (int maxBlocks = 100000)
        {
            for (int block = 0; block < maxBlocks && recorder().getState() == RecorderState::recording; ++block)
                runBlock();
        }

        /** Lets the recorder's timer hand the capture on and make a fresh buffer, and lets a match
            of the capture end: nobody is logged in, so it fails once the upload file is written. */
        bool waitUntilReady()
        {
            return runMessageLoopUntil ([this]
                { return recorder().getState() == RecorderState::ready && ! matcher().isMatching(); },
                30000);
        }

        /** The capture the matcher took over since the recorder was last armed, or null. Call it
            after waitUntilReady. */
        const QlsFirstMatchThread* handedCapture()
        {
            if (matcher().getState() == MatchState::idle)
                return nullptr;

            auto* worker = dynamic_cast<QlsFirstMatchThread*> (matcher().getWorker());

            if (worker != nullptr)
                worker->waitForThreadToExit (5000);

            return worker;
        }

        QlsRecorder& recorder() { return processor->getContext().recorder(); }
        QlsCaptureEngine& capture() { return processor->getCapture(); }
        QlsMatcher& matcher() { return processor->getContext().matcher(); }
        QlsSettings& settings() { return processor->getContext().settings(); }

        TempHome home;
        ScriptedPlayHead playHead;
        std::unique_ptr<QlsProcessor> processor;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> host;
        double sampleRate = 48000.0;
        int blockSize = 512;
        double bpm = 120.0;
        double startPpq = 0.0;
        std::pair<int, int> timeSignature { 4, 4 };
        juce::int64 timelineSample = 0;
    };
}
