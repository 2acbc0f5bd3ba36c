// A host that adds and removes the plug-in again and again while its work is still under way:
// logins waiting for the service, pool jobs running and queued, a capture armed or running. Every
// instance must go within the context's shut-down bounds and leave no thread behind; under the
// AddressSanitizer build, LeakSanitizer checks that it leaves no memory behind either.

#include "account/SessionRig.h"
#include "plugin/QlsProcessor.h"
#include "support/ScriptedPlayHead.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qls::test;

namespace
{
    /** A pool job that works until the pool asks it to stop, as the graph and page jobs do. */
    struct InterruptibleJob : juce::ThreadPoolJob
    {
        explicit InterruptibleJob (std::atomic<int>& runningCount)
            : juce::ThreadPoolJob ("interruptible"),
              running (runningCount)
        {
        }

        JobStatus runJob() override
        {
            ++running;
            while (! shouldExit())
                juce::Thread::sleep (2);
            --running;
            return jobHasFinished;
        }

        std::atomic<int>& running;
    };

    int numThreadsInProcess()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** One instance as a host holds it: prepared, with a play head and a thread feeding it blocks. */
    struct HostedInstance
    {
        explicit HostedInstance (const LoopbackServer& server)
        {
            useServer (processor->getContext().settings(), server);
            processor->setPlayHead (&playHead);
            processor->prepareToPlay (48000.0, blockSize);
            playHead.set (120.0, 0.0, true);
        }

        ~HostedInstance() { stopAudioThread(); }

        /** Feeds `blocks` blocks of a rolling 120 bpm transport from the first bar line, on a
            thread of its own standing in for the host's audio thread. */
        void startAudio (int blocks)
        {
            audio = std::thread ([this, blocks]
                {
                    juce::AudioBuffer<float> buffer (2, blockSize);
                    juce::MidiBuffer midi;

                    for (int block = 0; block < blocks && ! stopAudio; ++block)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < blockSize; ++i)
                                buffer.setSample (ch, i, 0.25f * std::sin (0.01f * (float) (block * blockSize + i)));

                        playHead.set (120.0, (double) block * blockSize / 48000.0 * 2.0, true);
                        processor->processBlock (buffer, midi);
                    } });
        }

        /** The host stops calling the block callback before it deletes the plug-in. */
        void stopAudioThread()
        {
            stopAudio = true;
            if (audio.joinable())
                audio.join();
        }

        QlsContext& context() { return processor->getContext(); }

        static constexpr int blockSize = 512;
        ScriptedPlayHead playHead;
        std::unique_ptr<QlsProcessor> processor = std::make_unique<QlsProcessor>();
        std::thread audio;
        std::atomic<bool> stopAudio { false };
    };
}

TEST (InstanceLifecycle, FiftyInstancesComeAndGoWithWorkInFlight)
{
    TempHome home;
    LoopbackServer server;
    scriptAccountService (server);

    // Timers and the like start once per process; the count that matters is the one after that.
    HostedInstance (server).stopAudioThread();
    drainMessageLoop();
    const auto threadsBefore = numThreadsInProcess();

    // The documented limits: the pool's 500 ms and 2000 ms, then a login thread's 5000 ms.
    const auto shutdownBoundMs = QlsAsync::shutdownTimeoutMs + QlsAsync::shutdownGraceMs + 5000.0;
    const auto followUps = std::make_shared<std::atomic<int>> (0);
    std::atomic<int> interruptibleRunning { 0 };
    double longestShutdownMs = 0.0;

    for (int i = 0; i < 50; ++i)
    {
        HostedInstance instance (server);
        auto& context = instance.context();
        const auto stubborn = i % 10 == 3;

        std::atomic<bool> stubbornStarted { false };
        std::atomic<bool> shutDownBegun { false };
        if (stubborn)
        {
            // Ignores the exit signal for a second after the shut-down begins (however long the
            // steps before it took), so shut-down has to name it and wait the grace time.
            context.async().addJob ("stubborn job", [&stubbornStarted, &shutDownBegun]
                {
                    stubbornStarted = true;
                    for (int waited = 0; ! shutDownBegun && waited < 10000; waited += 5)
                        juce::Thread::sleep (5);
                    juce::Thread::sleep (1000); });
        }

        for (int j = 0; j < 3; ++j)
            context.async().addJob (new InterruptibleJob (interruptibleRunning), "interruptible job", true);

        // More jobs than threads: some are still queued when the instance goes.
        for (int j = 0; j < 4; ++j)
            context.async().addJob (
                "job with follow-up", []
                {
                    juce::Thread::sleep (20);
                    return true; },
                [followUps] (bool)
                { ++*followUps; });

        context.userControl().beginLoginWithNewCredentials ("ann@example.com", "pw", false);

        context.recorder().waitForInput();
        // 0 blocks leaves the capture armed; the longer runs are mid-capture or finished.
        instance.startAudio ((i % 4) * 400);

        if (stubborn)
            ASSERT_TRUE (runMessageLoopUntil ([&]
                { return stubbornStarted.load(); }));
        else
            runMessageLoopUntil ([]
                { return false; },
                (i % 3) * 100);

        instance.stopAudioThread();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        shutDownBegun = true;
        instance.processor.reset();
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        longestShutdownMs = juce::jmax (longestShutdownMs, took);

        EXPECT_LT (took, shutdownBoundMs) << "instance " << i;
        EXPECT_EQ (interruptibleRunning.load(), 0) << "instance " << i;

        if (stubborn)
        {
            const auto log = home.logFile().loadFileAsString().fromLastOccurrenceOf ("Quillora log file start", false, false);
            EXPECT_TRUE (log.contains ("Job Running / Queued after shutdown timer stubborn job")) << log;
            EXPECT_FALSE (log.contains ("STILL running at cold shutdown")) << log;
        }

        // Follow-ups of jobs that finished in time still arrive after their instance is gone.
        drainMessageLoop();
    }

    RecordProperty ("longestShutdownMs", juce::String (longestShutdownMs, 1).toStdString());

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return numThreadsInProcess() <= threadsBefore; }))
        << numThreadsInProcess() << " threads, " << threadsBefore << " before";

    EXPECT_GT (followUps->load(), 0);
}
