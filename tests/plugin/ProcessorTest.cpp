/*
 * Drives a processor block by block as a host would, with noise for audio and a scripted
 * transport, then checks the samples, the position it took, its warnings and its log. The fixture
 * gives each test a fresh processor in its own temporary home. A test scripts the play head before
 * the block that should see it, because the processor picks the position up in processBlock.
 * Warnings are collected while the message loop runs, so tests pump the loop before they count
 * them.
 */
#include "plugin/QlsProcessor.h"
#include "support/RealtimeCounter.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::TempHome;

namespace
{
    // A double, so that block lengths divided by it keep their fraction: 512 / 48000 is about 10.7
    // ms.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Fills every channel with values from -1 up to, but not including, 1. The same seed gives the
    // same samples again, so a failure can be repeated.
    juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    /** A processor in a temporary home with a scripted transport and counted warnings. */
    struct ProcessorFixture : public ::testing::Test
    {
        // The alert function is installed before the processor is built, so a warning raised
        // during construction would be recorded too.
        ProcessorFixture()
        {
            qls::setWarningAlertFunction ([this] (const juce::String& title, const juce::String&)
                { alerts.add (title); });
            processor = std::make_unique<QlsProcessor>();
            processor->setPlayHead (&playHead);
            playHead.set (120.0, 0.0, true);
        }

        ~ProcessorFixture() override
        {
            // The processor goes first, while the alert function and the play head it points to
            // still exist. The function captures this, so it has to be replaced before the members
            // are destroyed.
            processor.reset();
            qls::setWarningAlertFunction ({});
        }

        // Reads the whole log file afresh, so the count runs from the start of the test and spans
        // several prepare cycles or processors.
        int logged (const juce::String& fragment) const
        {
            return qls::test::countOccurrences (home.logFile().loadFileAsString(), fragment);
        }

        // Declared first, so it is in place before the other members are built and outlives them
        // all.
        TempHome home;
        qls::test::ScriptedPlayHead playHead;
        juce::StringArray alerts;
        std::unique_ptr<QlsProcessor> processor;
        juce::MidiBuffer midi;
    };
}

TEST_F (ProcessorFixture, PassesAudioThroughBitExactAndClearsExtraOutputs)
{
    struct Layout
    {
        juce::AudioChannelSet in, out;
    };
    // The second and fourth layouts have more outputs than inputs. For stereo into 5.1, channels 0
    // and 1 must pass through and channels 2 to 5 must come out silent.
    const Layout layouts[] = {
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic() },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1() },
    };

    for (const auto& layout : layouts)
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout.in);
        buses.outputBuses.add (layout.out);
        ASSERT_TRUE (processor->setBusesLayout (buses)) << layout.in.getDescription();

        const auto ins = layout.in.size();
        const auto outs = layout.out.size();
        processor->prepareToPlay (sampleRate, blockSize);

        // Inputs and outputs share one buffer, so it needs the larger channel count. Noise in the
        // extra channels too means that zeros there can only come from processBlock clearing them.
        auto buffer = noise (juce::jmax (ins, outs), blockSize, ins * 10 + outs);
        const auto original = buffer;
        processor->processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), ch < ins ? original.getSample (ch, i) : 0.0f)
                    << layout.in.getDescription() << " -> " << layout.out.getDescription() << " channel " << ch;
    }
}

TEST_F (ProcessorFixture, OfflineRenderIsLeftUntouched)
{
    processor->prepareToPlay (sampleRate, blockSize);
    processor->setNonRealtime (true);
    // A missing play head would mark the host as unsupported in real time; in an offline render it
    // must neither set the flag nor write to the log.
    playHead.present = false;

    auto buffer = noise (2, blockSize, 3);
    const auto original = buffer;
    processor->processBlock (buffer, midi);

    // Comparing bytes is stricter than comparing floats, since it also tells -0.0 from 0.0.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * blockSize));
    EXPECT_FALSE (processor->isDawUnsupported());
    EXPECT_EQ (logged ("Could not get PlayHead"), 0);
}

TEST_F (ProcessorFixture, NoPlayHeadLogsAndAlertsOncePerPrepareCycle)
{
    playHead.present = false;

    for (int cycle = 1; cycle <= 2; ++cycle)
    {
        processor->prepareToPlay (sampleRate, blockSize);
        // In the second cycle this shows that prepareToPlay clears the flag the first cycle left
        // set.
        EXPECT_FALSE (processor->isDawUnsupported());

        for (int block = 0; block < 5; ++block)
        {
            auto buffer = noise (2, blockSize, block);
            const auto original = buffer;
            processor->processBlock (buffer, midi);
            EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (0), original.getReadPointer (0), sizeof (float) * blockSize));
        }

        EXPECT_TRUE (processor->isDawUnsupported());
        ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
            { return alerts.size() == cycle; }));
        // Five blocks without a play head add one log line, so the total equals the number of
        // cycles so far.
        EXPECT_EQ (logged (QlsProcessor::noPlayHeadMessage), cycle);
    }

    // Lets any surplus alert arrive before the exact comparison, which would otherwise pass too
    // early.
    qls::test::drainMessageLoop();
    EXPECT_EQ (alerts, juce::StringArray ({ "DAW unsupported", "DAW unsupported" }));
}

TEST_F (ProcessorFixture, TakesThePlayHeadAndTempoInTheBlockTheHostChangesThem)
{
    processor->prepareToPlay (sampleRate, blockSize);
    auto buffer = noise (2, blockSize, 1);

    playHead.set (120.0, 0.0, true);
    processor->processBlock (buffer, midi);
    EXPECT_DOUBLE_EQ (processor->getContext().playback().getHostBpm(), 120.0);

    // Changes tempo, position, play state and time signature together; the single block that
    // follows must pick up all of them.
    playHead.set (97.5, 7.25, false, 6, 8);
    processor->processBlock (buffer, midi);

    const auto& info = processor->getPositionInfo();
    EXPECT_DOUBLE_EQ (info.bpm, 97.5);
    EXPECT_DOUBLE_EQ (info.ppqPosition, 7.25);
    EXPECT_FALSE (info.isPlaying);
    EXPECT_EQ (info.timeSigNumerator, 6);
    EXPECT_EQ (info.timeSigDenominator, 8);
    EXPECT_DOUBLE_EQ (processor->getContext().playback().getHostBpm(), 97.5);
}

// Under the LV2 wrapper the host sends its position only when it changes, and may run blocks before
// its first message (Ardour runs one as it adds the plug-in); Ardour sends no quarter notes.
TEST_F (ProcessorFixture, UnderTheLv2WrapperFollowsTheHostsPositionBetweenItsMessages)
{
    // Starts over with a new processor, and so a new first second. JUCE reads the wrapper type
    // during construction, so it is set just before and put back straight after; otherwise later
    // processors made on this thread would count as LV2 too.
    const auto makeLv2Processor = [this]
    {
        processor.reset();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        processor = std::make_unique<QlsProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->setPlayHead (&playHead);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    };
    // 48000 / 512 is 93.75, cut to 93. The first loop runs 92 blocks, 47104 samples, which stays
    // inside the second. The later loop runs 94 blocks, 48128 samples, which just passes it.
    const auto blocksInASecond = (int) sampleRate / blockSize;
    auto buffer = noise (2, blockSize, 4);

    // Messages: the first one late in the first second, then none while the transport rolls.
    makeLv2Processor();
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_LV2);
    playHead.present = false;

    for (int b = 0; b < blocksInASecond - 1; ++b)
        processor->processBlock (buffer, midi);

    EXPECT_FALSE (processor->isDawUnsupported());
    playHead.present = true;
    playHead.set (96.0, 0.0, true, 3, 4);
    // With the quarter notes removed, the processor has to work them out from the sample position
    // and the tempo.
    playHead.info.setPpqPosition (juce::nullopt);
    playHead.info.setTimeInSamples (96000);
    processor->processBlock (buffer, midi);
    playHead.present = false;

    // The message gave the start of its own block, so each block without one lies 512 samples
    // further on. For b = 1 that is sample 96512, or 96512 / 30000 = 3.21707 quarter notes at 96
    // bpm.
    for (int b = 1; b <= 3; ++b)
    {
        processor->processBlock (buffer, midi);
        const auto& info = processor->getPositionInfo();
        EXPECT_EQ (info.timeInSamples, 96000 + b * blockSize);
        EXPECT_DOUBLE_EQ (info.ppqPosition, (96000.0 + b * blockSize) / sampleRate * 96.0 / 60.0);
        EXPECT_TRUE (info.isPlaying);
        EXPECT_EQ (info.timeSigNumerator, 3);
    }

    EXPECT_FALSE (processor->isDawUnsupported());
    qls::test::drainMessageLoop();
    EXPECT_TRUE (alerts.isEmpty());

    // No message in the whole first second: the host gives no position, as far as anyone can tell.
    makeLv2Processor();

    for (int b = 0; b <= blocksInASecond; ++b)
        processor->processBlock (buffer, midi);

    EXPECT_TRUE (processor->isDawUnsupported());
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return alerts.size() == 1; }));

    // A host that sends a position only when its transport moves (jalv, stopped at its start)
    // sends its first one when it rolls, however late: from then on the plug-in follows it.
    playHead.present = true;
    playHead.set (120.0, 0.0, true);
    playHead.info.setPpqPosition (juce::nullopt);
    playHead.info.setTimeInSamples (0);
    processor->processBlock (buffer, midi);
    // The message at sample 0 covers one block only; the next has to carry on by itself, to sample
    // 512, still playing.
    playHead.present = false;
    processor->processBlock (buffer, midi);

    EXPECT_FALSE (processor->isDawUnsupported());
    EXPECT_EQ (processor->getPositionInfo().timeInSamples, blockSize);
    EXPECT_TRUE (processor->getPositionInfo().isPlaying);
    qls::test::drainMessageLoop();
    // The late message clears the flag without a second alert. The log also holds one line for
    // both processors, as the first never warned.
    EXPECT_EQ (alerts.size(), 1);
    EXPECT_EQ (logged (QlsProcessor::noPlayHeadMessage), 1);
}

TEST_F (ProcessorFixture, TakesTheExactPositionFromTheSamplesWhereTheHostRoundsItsQuarterNotes)
{
    // As a plug-in wrapper does: the rate first, then the prepare.
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    auto buffer = noise (2, blockSize, 2);

    // 96 bpm: 30000 samples a quarter note. Ardour gives whole 1920ths of a quarter note.
    struct Case
    {
        juce::int64 samples;
        double hostPpq;
        double expected;
    };

    // Rounds to the nearest 1920th. Sample 180004 is 11520.256 ticks and rounds down to 6.0
    // quarter notes; sample 213339 is 13653.696 ticks and rounds up to 7.11146, where the exact
    // place is 7.1113.
    const auto ticks = [] (juce::int64 samples)
    { return std::round ((double) samples / 30000.0 * 1920.0) / 1920.0; };

    // The samples win only where the host's figure can be explained by rounding. An offset of 4
    // quarter notes, or of 0.01, which is 19.2 ticks, is far more than that, so the host's own
    // figure must be kept.
    for (const auto& c : { Case { 180004, ticks (180004), 180004 / 30000.0 },     // rounded: the samples' place
             Case { 213339, ticks (213339), 213339 / 30000.0 },                   // rounded the other way
             Case { 213339, ticks (213339) + 4.0, ticks (213339) + 4.0 },         // an offset timeline: the host's
             Case { 213339, 213339 / 30000.0 + 0.01, 213339 / 30000.0 + 0.01 } }) // beyond the rounding: the host's
    {
        playHead.set (96.0, c.hostPpq, true, 3, 4);
        playHead.info.setTimeInSamples (c.samples);
        processor->processBlock (buffer, midi);
        EXPECT_DOUBLE_EQ (processor->getPositionInfo().ppqPosition, c.expected) << c.samples << " samples, host " << c.hostPpq;
    }
}

TEST_F (ProcessorFixture, PassThroughNeitherAllocatesFreesLocksWaitsNorTouchesFiles)
{
    processor->prepareToPlay (sampleRate, blockSize);
    auto buffer = noise (2, blockSize, 9);
    double ppq = 0.0;

    // Counting starts here, after the prepare and the buffer's allocation, which may allocate
    // freely. Everything in the loop, including the scripting of the play head, falls within the
    // counted span.
    const qls::test::RealtimeCounter counter;

    for (int block = 0; block < 10000; ++block)
    {
        // The tempo changes halfway, so the path that takes over a new tempo is counted as well as
        // the steady one.
        playHead.set (block < 5000 ? 120.0 : 121.0, ppq, true);
        processor->processBlock (buffer, midi);
        // 120 bpm is 2 quarter notes a second, so a block advances the position by about 0.0213.
        ppq += blockSize / sampleRate * 2.0;
    }

    EXPECT_EQ (counter.counts(), qls::test::RealtimeCounts {});
}

TEST_F (ProcessorFixture, ReportsTheHostAndHasOneNamedProgramAndNoState)
{
    EXPECT_EQ (processor->getName(), "QuilloraLoopScout");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_TRUE (std::isinf (processor->getTailLengthSeconds()));
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // The block starts empty and must stay so: nothing is written for the host to save.
    EXPECT_EQ (state.getSize(), 0u);

    // The fixture builds one processor in this home, so each of these lines must appear exactly
    // once.
    for (const auto* line : { "Host OS: ", "Host OS Code: ", "Host Info: ", "Wrapper Type:" })
        EXPECT_EQ (logged (line), 1) << line;

    const auto pairs = processor->getContext().api().getClientInfo();
    EXPECT_EQ (pairs["operatingSystem"], juce::SystemStats::getOperatingSystemName());
    // The system type travels as the enum's number in decimal text, not as its name.
    EXPECT_EQ (pairs["operatingSystemCode"], juce::String ((int) juce::SystemStats::getOperatingSystemType()));
    EXPECT_TRUE (pairs.containsKey ("hostInfo"));
    EXPECT_TRUE (pairs.containsKey ("wrapperType"));
}
