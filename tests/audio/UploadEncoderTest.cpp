/*
 * Checks that encoding a capture while it is still being recorded ends in the same audio as
 * encoding it whole afterwards. A synthetic chord is copied block by block into the capture buffer
 * on a second thread, with an atomic count telling the encoder how much is ready. The file from
 * finish() is then decoded and compared sample by sample with one made by QlsUploadFile from the
 * finished capture. A second test destroys the encoder without finish() and expects an empty
 * outgoing folder. Each test creates its TempHome first, so that files land in a temporary home.
 */
#include "audio/QlsUploadEncoder.h"
#include "core/QlsFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;

    juce::AudioBuffer<float> decode (const juce::File& file)
    {
        juce::OggVorbisAudioFormat format;
        // release() hands the stream over: the reader owns it from here, and the true argument has
        // it deleted if no reader can be made. A file that can't be read gives an empty buffer,
        // which the callers' length and channel checks must catch.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> audio;

        if (reader != nullptr)
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }

        return audio;
    }

    /** A chord whose level steps from `levels[0]` to each next level at equal intervals: every
        step up changes the gain a quiet capture is raised by. */
    juce::AudioBuffer<float> steppedChord (double seconds, std::initializer_list<float> levels)
    {
        juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
        const std::vector<float> steps (levels);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Multiplying before dividing keeps the index within the list: for 9 s (432000
            // samples) and three levels, sample 144000 gives 1 and the last sample, 431999, gives
            // 2.
            const auto level = steps[(size_t) i * steps.size() / (size_t) audio.getNumSamples()];
            const auto t = i / rate;
            // The three amplitudes add up to 1, so the peak never exceeds the level.
            const auto v = level * (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.2 * t) + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 329.6 * t));
            audio.setSample (0, i, v);
            // The second channel differs in sign and size, so swapped or mixed channels would show
            // in the comparison.
            audio.setSample (1, i, -0.8f * v);
        }

        return audio;
    }

    /** Writes `source` into `capture` block by block as the audio thread does, publishing each
        block, at `speed` times real time. */
    void playInto (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& capture, std::atomic<int>& recorded, double speed)
    {
        constexpr int block = 512;

        for (int start = 0; start < source.getNumSamples(); start += block)
        {
            const auto count = juce::jmin (block, source.getNumSamples() - start);

            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::copy (capture.getWritePointer (channel, start), source.getReadPointer (channel, start), count);

            // The release store comes after the copy: a thread that reads this count with acquire
            // also sees the samples below it. Publishing first would let the encoder read frames
            // not yet written.
            recorded.store (start + count, std::memory_order_release);
            // At 40 times real time a block of 512 frames waits about 266 microseconds (512 /
            // 48000 / 40).
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (block / rate / speed * 1e6)));
        }
    }
}

TEST (UploadEncoder, FollowingACaptureGivesTheFileOfTheWholeCapture)
{
    struct Case
    {
        const char* name;
        double seconds;
        std::initializer_list<float> levels;
    };

    const Case cases[] = {
        { "loud: never raised", 9.0, { 0.9f } },
        { "quiet, growing louder: the gain changes twice", 9.0, { 0.1f, 0.2f, 0.4f } },
        { "louder six times: more changes than the encoder follows", 9.0, { 0.05f, 0.1f, 0.15f, 0.2f, 0.3f, 0.4f, 0.5f } },
        { "short: repeated to eight seconds", 5.0, { 0.3f, 0.6f } },
        { "quiet, then past the raised level: the gain settles at one", 9.0, { 0.2f, 0.95f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const qls::test::TempHome home;
        const auto source = steppedChord (c.seconds, c.levels);
        // Longer than every case, so the tail stays silent; only the count given to finish() says
        // where the recording ends.
        juce::AudioBuffer<float> capture (2, (int) (10.0 * rate));
        capture.clear();
        std::atomic<int> recorded { 0 };

        juce::File followed;
        {
            QlsUploadEncoder encoder (capture, recorded, rate);
            std::thread audio ([&]
                { playInto (source, capture, recorded, 40.0); });
            // Every block is published before finish() is called with the full length.
            audio.join();
            followed = encoder.finish (source.getNumSamples());
            EXPECT_LE (encoder.getRestarts(), QlsUploadEncoder::maxRestarts);
        }
        // Checked after the encoder is destroyed: a finished file must outlive it.
        ASSERT_TRUE (followed.existsAsFile());

        const auto whole = home.documents().getChildFile ("whole.ogg");
        // The reference is made from the same buffer in one go. The 5 s case becomes two whole
        // copies, 10 s, in both files.
        ASSERT_TRUE (QlsUploadFile::writeOgg (QlsUploadFile::prepare (capture, source.getNumSamples(), rate), rate, whole));

        const auto heard = decode (followed);
        const auto expected = decode (whole);
        // Equal lengths are required before the loop below, which indexes both buffers by the
        // length of one. The channel check also stops two failed decodes, both empty, from passing
        // as equal.
        ASSERT_EQ (heard.getNumSamples(), expected.getNumSamples());
        ASSERT_EQ (heard.getNumChannels(), 2);

        float largestDifference = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < heard.getNumSamples(); ++i)
                largestDifference = juce::jmax (largestDifference, std::abs (heard.getSample (channel, i) - expected.getSample (channel, i)));
        EXPECT_LE (largestDifference, 1.0e-6f);
    }
}

TEST (UploadEncoder, ACaptureThrownAwayMidwayLeavesNoFileBehind)
{
    const qls::test::TempHome home;
    const auto source = steppedChord (9.0, { 0.5f });
    juce::AudioBuffer<float> capture (2, source.getNumSamples());
    capture.clear();
    std::atomic<int> recorded { 0 };

    {
        QlsUploadEncoder encoder (capture, recorded, rate);
        // At 20 times real time the 9 s take at least 0.45 s. The closing brace then destroys the
        // encoder with no finish(), which is the case under test.
        playInto (source, capture, recorded, 20.0); // the encoder is well into its pass
    }

    juce::Array<juce::File> left;
    documentFolder ("outgoing").findChildFiles (left, juce::File::findFiles, true);
    EXPECT_TRUE (left.isEmpty()) << left.size() << " files, the first " << left[0].getFullPathName();
}
