#include "audio/QlsRateFoldedStretch.h"
#include "audio/QlsTimeStretcher.h"
#include "support/AudioMeasure.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    // The stretcher polls this while it works, and a true answer makes it give up and return null.
    // Tests that want a finished result pass this one.
    const std::function<bool()> neverAbort = []
    { return false; };

    const char* qualityName (StretchQuality quality) { return quality == StretchQuality::preview ? "preview" : "dragOut"; }
}

//==============================================================================
TEST (TimeStretcher, OutputLengthIsExactlyTheStretchedLengthRoundedUp)
{
    // One stretch and the length it must give: samples * sourceBpm / targetBpm, rounded up. Pitch,
    // quality, channel count and sample rate must not change that length. For example 44101 * 100
    // / 120 = 36750.83, so 36751 samples are expected.
    struct Case
    {
        int channels, samples;
        double sampleRate, sourceBpm, targetBpm, semitones;
        StretchQuality quality;
        int expected;
    };

    const Case cases[] = {
        { 2, 48000, 48000.0, 120.0, 120.0, 0.0, StretchQuality::dragOut, 48000 },  // unity: a copy
        { 2, 48000, 48000.0, 120.0, 120.0, 2.0, StretchQuality::dragOut, 48000 },  // pitch only
        { 2, 470400, 44100.0, 90.0, 120.0, 2.0, StretchQuality::preview, 352800 }, // 4 bars, 90 -> 120
        { 1, 44100, 44100.0, 90.0, 120.0, 0.0, StretchQuality::dragOut, 33075 },   // 0.75 exactly
        { 2, 44101, 48000.0, 100.0, 120.0, -5.0, StretchQuality::preview, 36751 }, // 36750.83 rounds up
        { 3, 1000, 48000.0, 120.0, 97.0, 1.0, StretchQuality::dragOut, 1238 },     // 1237.11, three channels
        { 1, 4800, 48000.0, 499.9, 20.1, 0.0, StretchQuality::preview, 119380 },   // nearly 25 times longer
        { 1, 96000, 48000.0, 20.1, 499.9, 0.0, StretchQuality::preview, 3860 },    // nearly 25 times shorter
        { 2, 5, 48000.0, 100.0, 120.0, 3.0, StretchQuality::dragOut, 5 },          // far shorter than a window
        { 2, 0, 48000.0, 90.0, 120.0, 0.0, StretchQuality::dragOut, 0 },           // nothing in, nothing out
    };

    for (const auto& c : cases)
    {
        // With 0 samples this is an empty buffer, and the stretch must still return a buffer of
        // length 0: null is kept for failure.
        const auto input = makeChord (c.channels, c.samples, c.sampleRate, 0.3f);
        const auto output = stretchBuffer (input, c.sampleRate, c.sourceBpm, c.targetBpm, c.semitones, neverAbort, c.quality);

        // An ASSERT leaves the whole test, so after a null result the remaining cases are not run;
        // the message therefore names the case.
        ASSERT_NE (output, nullptr) << c.samples << " samples " << c.sourceBpm << " -> " << c.targetBpm;
        EXPECT_EQ (output->getNumSamples(), c.expected) << c.samples << " samples " << c.sourceBpm << " -> " << c.targetBpm;
        EXPECT_EQ (output->getNumChannels(), c.channels);
        // The length can be worked out without stretching, and the two must agree to the sample,
        // or a caller that plans with stretchedLength would be off by one on rounded cases.
        EXPECT_EQ (stretchedLength (c.samples, c.sourceBpm, c.targetBpm), c.expected);
    }
}

TEST (TimeStretcher, UnityFactorsReturnTheLoopUnchanged)
{
    // The quality is left to its default here. Equal tempi and 0 semitones leave nothing to do.
    const auto input = makeChord (2, 12345, 48000.0, 0.5f);
    const auto output = stretchBuffer (input, 48000.0, 128.0, 128.0, 0.0, neverAbort);

    ASSERT_NE (output, nullptr);
    // Compares bits, not values within a tolerance: a loop sent through the stretcher at factor 1
    // would come back close but not identical, and would fail.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (0, std::memcmp (output->getReadPointer (channel), input.getReadPointer (channel), sizeof (float) * 12345));
}

//==============================================================================
TEST (TimeStretcher, ShiftsPitchExactlyAndIndependentlyOfTempoWithASteadyLevel)
{
    // expectedHz is 440 * 2^(semitones / 12), whatever the tempi: 2 semitones give 493.88, -5 give
    // 329.63 and 12 double it to 880. Rows with the same shift but other tempi thus show that
    // tempo does not leak into pitch.
    struct Case
    {
        StretchQuality quality;
        double sourceBpm, targetBpm, semitones, expectedHz;
    };

    const Case cases[] = {
        { StretchQuality::dragOut, 120.0, 120.0, 2.0, 493.88 },
        { StretchQuality::dragOut, 90.0, 120.0, 2.0, 493.88 },
        { StretchQuality::preview, 90.0, 120.0, 2.0, 493.88 },
        { StretchQuality::preview, 120.0, 90.0, 0.0, 440.0 },
        { StretchQuality::dragOut, 100.0, 120.0, 12.0, 880.0 },
        { StretchQuality::preview, 100.0, 120.0, -5.0, 329.63 },
    };

    constexpr double sampleRate = 48000.0;
    // Two seconds of 440 Hz are 880 whole cycles, so the tone runs on without a jump when the loop
    // repeats. A broken cycle at the seam would disturb the level at the ends by itself.
    const auto input = makeSine (2, 2 * 48000, sampleRate, 440.0, 0.5f);
    // 2400 samples, about 22 cycles at 440 Hz, enough for the RMS to depend little on where in a
    // cycle the window starts.
    const auto window = (int) (0.05 * sampleRate);

    for (const auto& c : cases)
    {
        const auto output = stretchBuffer (input, sampleRate, c.sourceBpm, c.targetBpm, c.semitones, neverAbort, c.quality);
        ASSERT_NE (output, nullptr);

        const auto frequency = zeroCrossingFrequency (*output, 0, sampleRate);
        // The tolerance of 0.2 % is about 1 Hz at 493.88 Hz, while one semitone is nearly 6 %, so
        // a shift that is slightly off fails too.
        EXPECT_NEAR (frequency, c.expectedHz, c.expectedHz * 0.002)
            << qualityName (c.quality) << " " << c.sourceBpm << " -> " << c.targetBpm << " at " << c.semitones;

        // A whole loop of a steady tone stays steady: no fade at either end.
        const auto overall = rmsDecibels (*output, 0, 0, output->getNumSamples());
        // Both ends are measured against the output's own overall level, so this catches a fade
        // but not a gain change common to the whole loop.
        const auto first = rmsDecibels (*output, 0, 0, window);
        const auto last = rmsDecibels (*output, 0, output->getNumSamples() - window, window);
        EXPECT_NEAR (first, overall, 0.5) << qualityName (c.quality) << " first 50 ms";
        EXPECT_NEAR (last, overall, 0.5) << qualityName (c.quality) << " last 50 ms";
    }
}

TEST (TimeStretcher, KeepsTheLevelAcrossTheLoopPoint)
{
    // A steady tone loop: stretched on its own it would fade in and out over a window's length
    // at its ends, and the loop would dip wherever it repeats.
    struct Case
    {
        StretchQuality quality;
        double sourceBpm, targetBpm, semitones;
    };

    const Case cases[] = {
        { StretchQuality::preview, 90.0, 120.0, 2.0 },
        { StretchQuality::dragOut, 90.0, 120.0, 2.0 },
        { StretchQuality::dragOut, 120.0, 70.0, -3.0 },
        { StretchQuality::preview, 60.0, 480.0, 0.0 }, // an eighth of the loop
    };

    constexpr double sampleRate = 44100.0;
    // 88200 samples are two seconds, or 882 whole cycles of 100 samples each, so the source itself
    // has no seam.
    const auto input = makeSine (2, 4 * 22050, sampleRate, 441.0, 0.5f);
    // 441 samples. A short dip at the ends weighs more in this window than it would in one of 50
    // ms.
    const auto window = (int) (0.01 * sampleRate);

    for (const auto& c : cases)
    {
        const auto output = stretchBuffer (input, sampleRate, c.sourceBpm, c.targetBpm, c.semitones, neverAbort, c.quality);
        ASSERT_NE (output, nullptr);

        const auto length = output->getNumSamples();
        // The reference is centred in the loop, away from both ends where a fade would show. Even
        // the shortest output, 88200 / 8 = 11025 samples, keeps the three windows apart.
        const auto middle = rmsDecibels (*output, 0, length / 2 - window / 2, window);
        EXPECT_NEAR (rmsDecibels (*output, 0, length - window, window), middle, 0.5) << qualityName (c.quality) << " " << c.targetBpm;
        EXPECT_NEAR (rmsDecibels (*output, 0, 0, window), middle, 0.5) << qualityName (c.quality) << " " << c.targetBpm;
    }
}

TEST (TimeStretcher, OnsetsKeepTheirPlaceInTheBar)
{
    // Drum hits on the beats of a 120 bpm bar must land on the beats at 100 bpm: the stretcher's
    // own delay is taken out, nothing is added at the start.
    constexpr double sampleRate = 48000.0;
    // Half a second at 48000 Hz, which is one beat at 120 bpm.
    const auto beat = 24000;
    const auto input = makeClicks (2, 4 * beat, beat, 400);

    for (const auto quality : { StretchQuality::preview, StretchQuality::dragOut })
    {
        const auto output = stretchBuffer (input, sampleRate, 120.0, 100.0, 0.0, neverAbort, quality);
        ASSERT_NE (output, nullptr);

        // 1.2 is 120 / 100, the growth in length, so the beats of the output are 28800 samples
        // apart.
        const auto stretchedBeat = beat * 1.2;

        // Starts at 1 because the search begins before the expected place, which for the hit at 0
        // would lie before the buffer. That hit is checked by level after the loop.
        for (int hit = 1; hit < 4; ++hit)
        {
            const auto expected = (int) (hit * stretchedBeat);
            // The search starts 20 ms early so that a hit coming too soon can still be found and
            // measured. Hit 1 is expected at 28800, searched for from 27840 and accepted within
            // 240 samples either way.
            const auto found = firstOnsetAfter (*output, 0, expected - (int) (0.02 * sampleRate), 0.1f);
            EXPECT_NEAR (found, expected, 0.005 * sampleRate) << qualityName (quality) << " beat " << hit;
        }

        // Silence left in front of the first hit would pull down the level of these 400 samples.
        EXPECT_GT (rmsDecibels (*output, 0, 0, 400), -20.0) << qualityName (quality) << ": the first hit is at the start";
    }
}

// (A suite of its own: this test starts threads, and the ThreadSanitizer stage leaves out the
// TimeStretcher tests, which start none.)
// A drag-out stretch of a long loop runs in parts at once, one per core, crossfaded where they
// meet. The file must sound as a stretch in one part does: a held tone keeps its level (within
// 0.75 dB of the one-part stretch's own steadiness; a plain crossfade between two renderings
// slightly out of phase dipped it by 2 dB) and pitch through every seam, its steepest slope is
// less than 1.4 times the one-part stretch's (a seam between renderings far out of phase leaves a
// smooth bump of about a third for a millisecond: no click), the length stays, and chords with
// drums differ from the one-part stretch no more than a one-part stretch begun elsewhere in the
// loop does (a phase vocoder's output follows its own history: a one-part stretch begun a third
// into the loop differs by 5-8 dB in some 10 ms windows around the clicks).
TEST (StretchInParts, ALongLoopStretchedInPartsAtOnceSoundsAsOneStretch)
{
    struct Case
    {
        const char* name;
        double inputRate, outputRate, sourceBpm, targetBpm, semitones, expectedHz;
    };
    const Case cases[] = {
        { "96 -> 120 bpm, 44.1 -> 48 kHz", 44100.0, 48000.0, 96.0, 120.0, 0.0, 441.0 },
        { "120 -> 87 bpm, -3, 48 -> 44.1 kHz", 48000.0, 44100.0, 120.0, 87.0, -3.0, 370.83 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = (int) (12.0 * c.inputRate); // four parts of 3 s
        const auto tone = makeSine (2, frames, c.inputRate, 441.0, 0.5f);
        auto music = makeChord (2, frames, c.inputRate, 0.4f);
        const auto drums = makeClicks (2, frames, (int) (c.inputRate * 60.0 / c.sourceBpm), 2000);
        for (int channel = 0; channel < 2; ++channel)
            music.addFrom (channel, 0, drums, channel, 0, frames);

        const auto outputLength = stretchedLengthToRate (frames, c.inputRate, c.outputRate, c.sourceBpm, c.targetBpm);
        const auto stretch = [&] (const juce::AudioBuffer<float>& input, int parts)
        {
            qls::stretch_detail::setMaxParallelParts (parts);
            auto result = stretchBufferToRate (input, c.inputRate, c.outputRate, outputLength, c.sourceBpm, c.targetBpm, c.semitones, neverAbort, StretchQuality::dragOut);
            qls::stretch_detail::setMaxParallelParts (4);
            return result;
        };

        const auto toneInOne = stretch (tone, 1), toneInParts = stretch (tone, 4);
        const auto musicInOne = stretch (music, 1), musicInParts = stretch (music, 4);
        ASSERT_TRUE (toneInOne != nullptr && toneInParts != nullptr && musicInOne != nullptr && musicInParts != nullptr);
        EXPECT_EQ (musicInParts->getNumSamples(), outputLength);
        EXPECT_NEAR (zeroCrossingFrequency (*toneInParts, 0, c.outputRate), c.expectedHz, c.expectedHz * 0.002);
        EXPECT_LT (largestStep (*toneInParts, 0), largestStep (*toneInOne, 0) * 1.4f);

        // The one-part stretch begun a third into the loop, turned back to line up with the others.
        juce::AudioBuffer<float> rotated (2, outputLength), elsewhere (2, outputLength);
        ASSERT_TRUE (stretchLoopInto (rotated, music, c.inputRate, c.outputRate, frames / 3, c.sourceBpm, c.targetBpm, c.semitones, neverAbort, {}, StretchQuality::dragOut));
        const auto shift = (int) std::round ((double) (frames / 3) * outputLength / frames);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < outputLength; ++i)
                elsewhere.setSample (channel, (i + shift) % outputLength, rotated.getSample (channel, i));

        // Levels in 10 ms windows across the whole file, worst of both channels.
        const auto window = (int) (0.01 * c.outputRate);
        const auto worstDifference = [&] (const juce::AudioBuffer<float>& a, const std::function<double (int, int)>& reference)
        {
            double worst = 0.0;
            for (int start = 0; start + window <= outputLength; start += window / 2)
                for (int channel = 0; channel < 2; ++channel)
                    worst = juce::jmax (worst, std::abs (rmsDecibels (a, channel, start, window) - reference (channel, start)));
            return worst;
        };
        const auto steady = [&] (const juce::AudioBuffer<float>& t)
        { return [&t, outputLength] (int channel, int)
          { return rmsDecibels (t, channel, 0, outputLength); }; };
        const auto windowOf = [&] (const juce::AudioBuffer<float>& m)
        { return [&m, window] (int channel, int start)
          { return rmsDecibels (m, channel, start, window); }; };

        EXPECT_LT (worstDifference (*toneInParts, steady (*toneInParts)), worstDifference (*toneInOne, steady (*toneInOne)) + 0.75);
        EXPECT_LT (worstDifference (*musicInParts, windowOf (*musicInOne)), worstDifference (elsewhere, windowOf (*musicInOne)) + 1.5);
    }
}

//==============================================================================
TEST (TimeStretcher, AbortsWhenAskedAndAsksAtLeastEvery1024OutputFrames)
{
    constexpr double sampleRate = 48000.0;
    const auto input = makeChord (2, 4 * 48000, sampleRate, 0.3f);

    for (const int abortAt : { 1, 2, 10 })
    {
        int questions = 0;
        // Answers true from question number abortAt onwards. Equality in the count below then
        // proves both that the stretcher got that far and that it stopped asking.
        const auto output = stretchBuffer (input, sampleRate, 90.0, 120.0, 2.0, [&]
            { return ++questions >= abortAt; });
        EXPECT_EQ (output, nullptr) << abortAt;
        EXPECT_EQ (questions, abortAt) << "no question after the answer that aborts";
    }

    int questions = 0;
    // The count never falls below zero, so this never aborts and just counts the questions of a
    // full run.
    const auto output = stretchBuffer (input, sampleRate, 90.0, 120.0, 2.0, [&]
        { return ++questions < 0; });
    ASSERT_NE (output, nullptr);
    // 192000 samples from 90 to 120 bpm give 144000, so at least 140 questions are due.
    EXPECT_GE (questions, output->getNumSamples() / 1024);
}

// A cancelled drag-out of a long loop must not study the whole loop first: the answer that aborts
// stops the study pass after the block it is asked after. A preview streams and has no study pass:
// it stops at its first block.
TEST (TimeStretcher, AnAbortDuringTheStudyPassStopsIt)
{
    constexpr double sampleRate = 48000.0;
    const auto input = makeChord (2, 30 * 48000, sampleRate, 0.3f);

    for (const auto quality : { StretchQuality::preview, StretchQuality::dragOut })
    {
        SCOPED_TRACE (qualityName (quality));
        const auto streams = quality == StretchQuality::preview;
        int questions = 0;
        // Starts below zero, so a count that is never written reads as nothing studied.
        int studied = -1;
        const std::function<bool()> abortAtOnce = [&]
        { return ++questions >= 1; };
        // Enters below stretchBuffer because this call can report through its last argument how
        // much was studied. The options come from optionsFor, so each quality runs with its own
        // settings.
        const auto output = qls::stretch_detail::stretchWithOptions (input, sampleRate, 90.0, 120.0, 2.0, abortAtOnce,
            qls::stretch_detail::optionsFor (quality), true, &studied);

        EXPECT_EQ (output, nullptr);
        EXPECT_EQ (questions, 1);
        // Must hold both ways: drag-out has studied something by the time it is asked, preview has
        // not.
        EXPECT_EQ (studied > 0, ! streams);
        EXPECT_LE (studied, 2048) << "one block studied, not the whole loop";
    }
}

// The stretcher's output may fall short of the length wanted by a frame or two of rounding; a
// larger shortfall would be heard as silence at the loop point, so it fails, with a log line.
TEST (TimeStretcher, ALoopTheStretcherCannotFillIsRefusedNotPaddedWithSilence)
{
    constexpr double sampleRate = 48000.0;
    const auto input = makeChord (2, 2 * 48000, sampleRate, 0.3f);
    // 96000 * 100 / 120 = 80000, the length these tempi really produce.
    const auto fitting = stretchedLength (input.getNumSamples(), 100.0, 120.0);

    struct Case
    {
        int outputLength;
        bool delivered;
    };

    // The second case asks for 160000 samples at the same tempi, so about half the buffer could
    // not be filled. That is far beyond a rounding shortfall.
    for (const auto c : { Case { fitting, true }, Case { 2 * fitting, false } })
    {
        SCOPED_TRACE (c.outputLength);
        CapturingLogger log;
        const auto output = stretchBufferToRate (input, sampleRate, sampleRate, c.outputLength, 100.0, 120.0, 0.0, neverAbort);

        // Null is the right answer for one of the cases, so this is an EXPECT, and the length is
        // looked at only when there is a buffer.
        EXPECT_EQ (output != nullptr, c.delivered);
        if (output != nullptr)
        {
            EXPECT_EQ (output->getNumSamples(), c.outputLength);
        }
        EXPECT_EQ (log.count ("Time-stretch delivered "), c.delivered ? 0 : 1);
    }
}

// Both limits are exclusive: 20 and 500 are refused, 20.001 and 499.999 accepted, for source and
// target alike.
TEST (TimeStretcher, RefusesTempiOutsideTheRangeAndBadFactors)
{
    const auto input = makeChord (2, 4800, 48000.0, 0.3f);
    // Each comparison with NaN is false, so a range check that merely asks whether a tempo is too
    // low or too high would let it through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double sourceBpm, targetBpm, semitones;
        const char* logLine;
    };

    // The rows with a bad pitch use valid tempi; otherwise the tempo check would answer first and
    // the pitch would not be reached.
    const Case cases[] = {
        { 20.0, 120.0, 0.0, "Restretch bpms out of range." },
        { 120.0, 20.0, 0.0, "Restretch bpms out of range." },
        { 500.0, 120.0, 0.0, "Restretch bpms out of range." },
        { 120.0, 500.0, 0.0, "Restretch bpms out of range." },
        { -90.0, 120.0, 0.0, "Restretch bpms out of range." },
        { nan, 120.0, 0.0, "Restretch bpms out of range." },
        { 120.0, inf, 0.0, "Restretch bpms out of range." },
        { 120.0, 100.0, nan, "failed RubberBandStretcher::setPitchScale(). Error Code 1" },
        { 120.0, 100.0, inf, "failed RubberBandStretcher::setPitchScale(). Error Code 1" },
    };

    for (const auto& c : cases)
    {
        const CapturingLogger log;
        EXPECT_EQ (stretchBuffer (input, 48000.0, c.sourceBpm, c.targetBpm, c.semitones, neverAbort), nullptr)
            << c.sourceBpm << " -> " << c.targetBpm << " at " << c.semitones;
        // Compares the whole log, so a refusal must write exactly this line and nothing besides.
        EXPECT_EQ (log.lines(), juce::StringArray (c.logLine));
    }

    // Just inside the limits is fine.
    EXPECT_NE (stretchBuffer (input, 48000.0, 20.001, 499.999, 0.0, neverAbort, StretchQuality::preview), nullptr);
}

TEST (TimeStretcher, TreatsNonFiniteSamplesAsSilence)
{
    auto input = makeChord (2, 48000, 48000.0, 0.3f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Channel 0 gets a run of 100 NaNs, channel 1 single infinities of either sign, so both kinds
    // are met in one pass.
    for (int i = 10000; i < 10100; ++i)
        input.setSample (0, i, nan);
    input.setSample (1, 20000, inf);
    input.setSample (1, 30000, -inf);

    // 0 semitones goes with equal tempi and takes the path that returns the loop as it is; 2
    // semitones goes from 120 to 110 bpm and really stretches. Both have to clean the samples, so
    // the unity copy is exact for finite input only.
    for (const auto semitones : { 0.0, 2.0 })
    {
        const auto output = stretchBuffer (input, 48000.0, 120.0, semitones == 0.0 ? 120.0 : 110.0, semitones, neverAbort);
        ASSERT_NE (output, nullptr);

        // Looks at each sample, because arithmetic carries a NaN on into whatever is computed from
        // it, and it may surface far from where it went in.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < output->getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output->getSample (channel, i))) << channel << ":" << i;

        // Channel 0 lost 100 of 48000 samples, which hardly moves its level. Silencing the whole
        // loop would satisfy the finiteness check but fail here.
        EXPECT_GT (rmsDecibels (*output, 0, 0, output->getNumSamples()), -20.0) << "the rest of the loop survives";
    }
}
