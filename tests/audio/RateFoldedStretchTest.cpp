/*
 * Runs a generated sine through stretchBufferToRate() and measures what comes back: channels,
 * length and pitch. One test covers settings that are accepted, where the length must also agree
 * with stretchedLengthToRate(). The other covers input that gives a null buffer, including a stop
 * callback that returns true.
 */
#include "audio/QlsRateFoldedStretch.h"
#include "support/AudioMeasure.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
    const std::function<bool()> never = []
    { return false; };
}

// The rate change rides on the stretch: the result is at the new rate, as long as the stretch
// asks, and keeps the requested pitch.
TEST (RateFoldedStretch, ChangesRateTempoAndPitchInOnePass)
{
    struct Case
    {
        double inRate, outRate, sourceBpm, targetBpm, semitones;
        int expectedLength;
    };

    // Each input is one second long, so the length is outRate × sourceBpm / targetBpm: 48000 × 90
    // / 120 = 36000 in the first case, 96000 × 480 / 400 = 115200 in the third.
    const Case cases[] = {
        { 44100.0, 48000.0, 90.0, 120.0, 2.0, 36000 },
        { 48000.0, 44100.0, 120.0, 120.0, -3.0, 44100 },
        { 44100.0, 96000.0, 480.0, 400.0, 0.0, 115200 }, // 480 × 96/44.1 is past the stretcher's range
        { 44100.0, 44100.0, 90.0, 120.0, 2.0, 33075 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outRate);
        const auto sine = qls::test::makeSine (2, (int) c.inRate, c.inRate, 440.0, 0.5f);
        const auto result = stretchBufferToRate (sine, c.inRate, c.outRate, c.sourceBpm, c.targetBpm, c.semitones, never, StretchQuality::dragOut);

        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->getNumChannels(), 2);
        EXPECT_EQ (result->getNumSamples(), c.expectedLength);
        EXPECT_EQ (result->getNumSamples(), stretchedLengthToRate ((int) c.inRate, c.inRate, c.outRate, c.sourceBpm, c.targetBpm));
        const auto expected = 440.0 * std::pow (2.0, c.semitones / 12.0);
        // Two semitones up from 440 Hz is about 493.9 Hz. The 1% band is narrower than a semitone
        // step (about 6%), so a pitch one semitone off fails.
        EXPECT_NEAR (qls::test::zeroCrossingFrequency (*result, 0, c.outRate), expected, expected * 0.01);
    }
}

TEST (RateFoldedStretch, RefusesWhatTheStretcherRefuses)
{
    qls::test::CapturingLogger log;
    const auto sine = qls::test::makeSine (1, 4410, 44100.0, 440.0, 0.5f);

    EXPECT_EQ (stretchBufferToRate (sine, 44100.0, 48000.0, 500.0, 120.0, 0.0, never, StretchQuality::dragOut), nullptr);
    EXPECT_EQ (stretchBufferToRate (sine, 44100.0, 48000.0, 90.0, 20.0, 0.0, never, StretchQuality::dragOut), nullptr);
    // Counted before the zero-rate call below, so it covers just the 500 bpm source and the 20 bpm
    // target.
    EXPECT_EQ (log.count ("Restretch bpms out of range."), 2);

    EXPECT_EQ (stretchBufferToRate (sine, 0.0, 48000.0, 90.0, 120.0, 0.0, never, StretchQuality::dragOut), nullptr);

    const std::function<bool()> always = []
    { return true; };
    EXPECT_EQ (stretchBufferToRate (sine, 44100.0, 48000.0, 90.0, 120.0, 0.0, always, StretchQuality::dragOut), nullptr);
}
