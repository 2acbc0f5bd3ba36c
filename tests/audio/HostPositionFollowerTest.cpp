/*
 * Plays a host that sends its position only now and then, and checks what QlsHostPositionFollower
 * gives for the blocks in between. Each call of follow stands for one block: a position passed in
 * is returned as it is and remembered, while juce::nullopt asks for the remembered one, moved on
 * by the blocks since if the host was playing. Before any position has come, the same calls count
 * up the time spent waiting.
 */
#include "audio/QlsHostPositionFollower.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using Position = QlsHostPositionFollower::Position;

    constexpr double rate = 48000.0;
    constexpr int block = 512;

    /** What an LV2 host sends: Ardour leaves out the position in quarter notes, others send it. */
    Position hostPosition (juce::int64 samples, bool playing, double bpm, juce::Optional<double> ppq)
    {
        Position p;
        p.setTimeInSamples (samples);
        p.setTimeInSeconds ((double) samples / rate);
        p.setIsPlaying (playing);
        p.setBpm (bpm);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
        // Whole bars of three quarters since sample 0, rounded down. At 96 bpm a bar is 90000
        // samples, so sample 100000 lies in bar 1.
        p.setBarCount (samples / (juce::int64) (rate * 60.0 / bpm * 3.0));
        // With juce::nullopt the position has no quarter notes at all, and the follower has to
        // work them out from the samples and the tempo.
        p.setPpqPosition (ppq);
        return p;
    }

    // One call of follow after the first. If hostSends is true, the call passes a playing position
    // at sample 0, otherwise juce::nullopt; the other fields are what that same call must return.
    struct Step
    {
        bool hostSends;
        juce::int64 expectedSamples;
        double expectedPpq;
    };

    struct Case
    {
        const char* name;
        Position first;
        std::vector<Step> steps;
    };
}

// The processor waits for the first position for one second of audio before it tells the user that
// the host gives none.
TEST (HostPositionFollower, GivesNothingBeforeTheHostsFirstPositionAndWaitsForItForOneSecond)
{
    QlsHostPositionFollower follower;
    EXPECT_TRUE (follower.isWaitingForFirstPosition (rate));

    // The loop stops short of a full second: 93 blocks make 47616 samples, and the follower must
    // still be waiting after each of them.
    for (int samples = 0; samples + block < (int) rate; samples += block)
    {
        EXPECT_FALSE (follower.follow (juce::nullopt, block, rate).hasValue());
        EXPECT_TRUE (follower.isWaitingForFirstPosition (rate)) << samples;
    }

    // The 94th block brings the total to 48128 samples, past the 48000 of one second, and ends the
    // wait.
    EXPECT_FALSE (follower.follow (juce::nullopt, block, rate).hasValue());
    EXPECT_FALSE (follower.isWaitingForFirstPosition (rate));

    follower.follow (hostPosition (0, true, 120.0, 0.0), block, rate);
    EXPECT_FALSE (follower.isWaitingForFirstPosition (rate));
    // A reset drops the remembered position as well as the time already waited, so the wait starts
    // over and follow has nothing to return.
    follower.reset();
    EXPECT_TRUE (follower.isWaitingForFirstPosition (rate));
    EXPECT_FALSE (follower.follow (juce::nullopt, block, rate).hasValue());
}

// Blocks of 512 samples at 48 kHz; at 96 bpm one block is 512 / 48000 * 1.6 = 0.017066... quarters.
TEST (HostPositionFollower, MovesTheLastPositionOnByTheBlocksSinceWhileThePlayHeadRolls)
{
    constexpr double quartersPerBlock = block / rate * 96.0 / 60.0;
    const auto start = (juce::int64) 100000;
    // About 3.33 quarters, well away from the 7.25 that the other cases send. A follower that
    // worked out quarter notes from the samples despite having the host's would fail those.
    const auto startPpq = (double) start / rate * 96.0 / 60.0;

    const std::vector<Case> cases {
        { "rolling, quarter notes from the host",
            hostPosition (start, true, 96.0, 7.25),
            { { false, start + block, 7.25 + quartersPerBlock }, { false, start + 2 * block, 7.25 + 2 * quartersPerBlock } } },
        // Ardour: bar and beat within the bar, which JUCE's wrapper does not pass on.
        { "rolling, quarter notes from the samples",
            hostPosition (start, true, 96.0, juce::nullopt),
            { { false, start + block, startPpq + quartersPerBlock }, { false, start + 2 * block, startPpq + 2 * quartersPerBlock } } },
        { "stopped",
            hostPosition (start, false, 96.0, 7.25),
            { { false, start, 7.25 }, { false, start, 7.25 } } },
        // A new message (a locate) replaces the position, and the blocks count from it.
        { "a new message in between",
            hostPosition (start, true, 96.0, 7.25),
            { { false, start + block, 7.25 + quartersPerBlock }, { true, 0, 0.0 }, { false, block, quartersPerBlock } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QlsHostPositionFollower follower;

        const auto first = follower.follow (c.first, block, rate);
        ASSERT_TRUE (first.hasValue());
        // The position that came with this block is returned unmoved; the first step is the one
        // that adds 512 samples.
        EXPECT_EQ (*first->getTimeInSamples(), start);

        for (const auto& step : c.steps)
        {
            const auto got = follower.follow (step.hostSends ? juce::Optional<Position> (hostPosition (0, true, 96.0, 0.0)) : juce::nullopt, block, rate);
            ASSERT_TRUE (got.hasValue());
            EXPECT_EQ (*got->getTimeInSamples(), step.expectedSamples);
            EXPECT_NEAR (*got->getTimeInSeconds(), (double) step.expectedSamples / rate, 1.0e-12);
            EXPECT_NEAR (*got->getPpqPosition(), step.expectedPpq, 1.0e-9);
            EXPECT_EQ (*got->getBpm(), 96.0);
            EXPECT_EQ (got->getTimeSignature()->numerator, 3);
            // The stopped case has no step with a new message, so it stays stopped throughout; the
            // other cases roll from the start.
            EXPECT_EQ (got->getIsPlaying(), c.first.getIsPlaying() || step.hostSends);
        }
    }
}
