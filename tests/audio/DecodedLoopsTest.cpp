#include "audio/QlsDecodedLoops.h"
#include "support/AudioMeasure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
    constexpr double rate = 48000.0;

    void writeWav (const juce::File& file, int samples, float amplitude)
    {
        file.deleteFile();
        auto loop = qls::test::makeChord (2, samples, rate, 1.0f);
        loop.applyGain (amplitude / juce::jmax (loop.getMagnitude (0, 0, samples), loop.getMagnitude (1, 0, samples)));

        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (loop, 0, samples);
    }

    size_t bytesOf (int samples) { return (size_t) samples * 2 * sizeof (float); }
}

// A loop is decoded once and then shared until its file changes; past the memory limit, the loop
// used least recently goes first; what cannot be decoded, or is abandoned, is not kept.
TEST (DecodedLoops, AFileIsDecodedOnceUntilItChangesAndTheLeastRecentlyUsedGoFirst)
{
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto a = folder.getChildFile ("a.wav"), b = folder.getChildFile ("b.wav"), c = folder.getChildFile ("c.wav");
    constexpr int samples = 24000;
    writeWav (a, samples, 0.5f);
    writeWav (b, samples, 0.25f);
    writeWav (c, samples, 0.25f);

    QlsDecodedLoops loops (bytesOf (samples) * 5 / 2); // room for two
    const auto never = []
    { return false; };

    const auto first = loops.get (a, never);
    ASSERT_NE (first.audio, nullptr);
    EXPECT_EQ (first.audio->getNumSamples(), samples);
    EXPECT_EQ (first.sampleRate, rate);
    EXPECT_NEAR (first.peak, 0.5f, 1.0e-6f);
    EXPECT_EQ (loops.get (a, never).audio, first.audio) << "decoded again";

    // The download of a newer file under the same name.
    writeWav (a, samples + 480, 0.5f);
    const auto replaced = loops.get (a, never);
    ASSERT_NE (replaced.audio, nullptr);
    EXPECT_EQ (replaced.audio->getNumSamples(), samples + 480);

    loops.get (b, never);
    loops.get (a, never); // a is used again: b is now the oldest
    loops.get (c, never);
    EXPECT_TRUE (loops.holds (a));
    EXPECT_FALSE (loops.holds (b));
    EXPECT_TRUE (loops.holds (c));
    EXPECT_LE (loops.bytesHeld(), bytesOf (samples) * 5 / 2);

    const auto text = folder.getChildFile ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    EXPECT_EQ (loops.get (text, never).audio, nullptr);
    EXPECT_FALSE (loops.holds (text));

    loops.clear();
    EXPECT_EQ (loops.get (b, []
                        { return true; })
                   .audio,
        nullptr);
    EXPECT_FALSE (loops.holds (b));
    EXPECT_EQ (loops.bytesHeld(), 0u);
}
