/*
 * Checks how a finished capture is prepared for upload and how its file name is chosen. Preparing
 * raises quiet audio to a target peak and repeats short audio in whole copies; both are checked on
 * hand-made buffers, each built so that the other step doesn't interfere. Choosing a name must
 * also reserve it, which is tested in sequence and then with many threads at once in a temporary
 * home.
 */
#include "audio/QlsUploadFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST (UploadFile, RaisesOnlyQuietCaptures)
{
    struct Case
    {
        float peak;
        float expectedPeak;
    };

    // Besides quiet and loud captures, the list holds two edges: a nearly silent one, which is
    // left alone instead of having its noise raised, and one already at the target.
    const Case cases[] = {
        { 0.5f, QlsUploadFile::targetPeak() },
        { 0.01f, QlsUploadFile::targetPeak() },
        { 0.9f, 0.9f },
        { 0.000005f, 0.000005f },
        { QlsUploadFile::targetPeak(), QlsUploadFile::targetPeak() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        // Nine seconds is above the eight-second minimum, so nothing is repeated.
        juce::AudioBuffer<float> capture (2, 48000 * 9);
        capture.clear();
        // The peak is negative and on the second channel, so it is found only by taking absolute
        // values over both channels.
        capture.setSample (1, 100, -c.peak);
        capture.setSample (0, 200, c.peak * 0.5f);

        const auto upload = QlsUploadFile::prepare (capture, capture.getNumSamples(), 48000.0);
        EXPECT_FLOAT_EQ (QlsUploadFile::peak (upload, upload.getNumSamples()), c.expectedPeak);
        // One gain must serve both channels, or the balance between them would change.
        EXPECT_FLOAT_EQ (upload.getSample (0, 200) / upload.getSample (1, 100), -0.5f);
    }
}

TEST (UploadFile, RepeatsShortCapturesWholeToAtLeastEightSeconds)
{
    struct Case
    {
        int recorded;
        double sampleRate;
        int expected;
    };

    const Case cases[] = {
        { 144000, 48000.0, 432000 }, // 3 s: three copies
        { 384000, 48000.0, 384000 }, // 8 s: as it is
        { 383999, 48000.0, 767998 }, // a sample short: two copies
        { 500000, 48000.0, 500000 },
        { 1, 10.0, 80 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.recorded);
        // The recorder's buffer is longer than what it recorded; only the recorded part counts.
        juce::AudioBuffer<float> capture (2, c.recorded + 1000);
        capture.clear();

        for (int i = 0; i < c.recorded; ++i)
            capture.setSample (i % 2, i, 0.75f + 0.2f * (float) (i % 97) / 97.0f); // loud: not raised

        capture.setSample (0, c.recorded, 1.0f); // beyond the capture: never uploaded

        const auto upload = QlsUploadFile::prepare (capture, c.recorded, c.sampleRate);
        ASSERT_EQ (upload.getNumSamples(), c.expected);
        EXPECT_EQ (upload.getNumChannels(), 2);

        // The modulo maps each upload position back into the capture: for 3 s repeated to 9 s, the
        // middle sample 216000 must equal sample 72000. In the 383999 case the middle is the first
        // sample of the second copy, where the 1.0 from beyond the capture would show up if one
        // frame too many were copied.
        for (const int i : { 0, c.recorded - 1, c.expected - 1, c.expected / 2 })
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (upload.getSample (channel, i), capture.getSample (channel, i % c.recorded)) << i;
    }
}

TEST (UploadFile, ChoosesNumberedFilesInOutgoing)
{
    qls::test::TempHome home;
    const auto outgoing = home.documents().getChildFile ("Quillora/outgoing");

    EXPECT_EQ (QlsUploadFile::chooseFile(), outgoing.getChildFile ("Quil.ogg"));
    // Nothing is written between the two calls, so choosing a name must itself take it.
    EXPECT_EQ (QlsUploadFile::chooseFile(), outgoing.getChildFile ("Quil2.ogg"));
}

TEST (UploadFile, InstancesChoosingAtOnceNeverShareAFile)
{
    qls::test::TempHome home;
    const auto outgoing = home.documents().getChildFile ("Quillora/outgoing");
    outgoing.createDirectory();

    constexpr int threads = 8, each = 25;
    std::vector<juce::File> chosen[threads];
    std::atomic<bool> go { false };
    std::vector<std::thread> pool;

    for (auto& list : chosen)
        pool.emplace_back ([&list, &go]
            {
                // All threads wait here so that they start choosing together; started one by one,
                // the first could finish before the last begins.
                while (! go)
                    std::this_thread::yield();
                // Each thread fills only its own list, which is read after the join, so the lists
                // need no lock.
                for (int i = 0; i < each; ++i)
                    list.push_back (QlsUploadFile::chooseFile()); });

    go = true;
    for (auto& t : pool)
        t.join();

    std::set<juce::String> names;
    for (const auto& list : chosen)
        for (const auto& file : list)
        {
            EXPECT_EQ (file.getParentDirectory(), outgoing);
            names.insert (file.getFileName());
        }

    // A set drops duplicates, so a single shared name would leave fewer than 8 x 25 = 200.
    EXPECT_EQ (names.size(), (size_t) (threads * each));
}
