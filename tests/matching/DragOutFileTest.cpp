/*
 * Checks how a drag-out WAV gets its name, length and tempo tag, and the rules that settle a
 * drag's target tempo, transposition and rights. Most tests walk a table of cases through one
 * static function and stream the row's input into the failure message, so a broken row names
 * itself. The file tests write into a fresh temporary folder, then read the result back through
 * JUCE's own WAV reader or count what lies in the folder. No plug-in instance, service or message
 * loop is needed, as each rule is called directly.
 */
#include "audio/QlsPlayback.h"
#include "matching/QlsDragOutFile.h"
#include "matching/QlsDragPrep.h"
#include "service/QlsMatch.h"
#include "support/AudioMeasure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

//==============================================================================
TEST (DragOutFile, NamesFollowTitleTempoAndShift)
{
    struct Case
    {
        const char* title;
        double bpm;
        // In semitones, while the name carries hundredths: 2.0 becomes 200. Ties go to the even
        // neighbour, so 12.5 gives 12 but 37.5 gives 38.
        double shift;
        const char* expected;
    };

    // Only the last extension is dropped, so "Bass.loop.wav" keeps "Bass.loop". An empty base is
    // allowed and the name then starts with the separator, whereas ".." is replaced by an
    // underscore, which gives two in a row.
    const Case cases[] = {
        { "Velvet Keys.wav", 120.0, 2.0, "Velvet Keys_120_200.wav" },
        { "Bass.loop.wav", 87.5, 0.0, "Bass.loop_87.5_0.wav" },
        { "Drums", 400.0 / 3.0, -3.0, "Drums_133.333_-300.wav" },
        { ".wav", 120.0, 0.0, "_120_0.wav" },
        { "Pad.wav", 120.0, 0.125, "Pad_120_12.wav" }, // 12.5 -> 12
        { "Pad.wav", 120.0, 0.375, "Pad_120_38.wav" }, // 37.5 -> 38
        { "Pad.wav", 120.0, -0.005, "Pad_120_0.wav" }, // -0.5 -> 0, no "-0"
        { "Pad.wav", 99.99999, 0.0, "Pad_100_0.wav" }, // six significant digits
        { "AC/DC Riff.wav", 120.0, 0.0, "AC_DC Riff_120_0.wav" },
        { "..\\..\\Win.wav", 120.0, 0.0, "_.._Win_120_0.wav" },
        { "../../etc/passwd", 120.0, 0.0, "__120_0.wav" },
        { "..", 120.0, 0.0, "__120_0.wav" },
        { "Tab\tand\nnewline.wav", 120.0, 0.0, "Tab_and_newline_120_0.wav" },
        { "Strings: \"Take*2\"?.wav", 120.0, 0.0, "Strings_ _Take_2___120_0.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QlsDragOutFile::nameFor (juce::CharPointer_UTF8 (c.title), c.bpm, c.shift), c.expected) << c.title;
}

// A long title is cut on a character boundary: a name of multi-byte characters would pass the
// file system's 255-byte limit long before it has many characters.
TEST (DragOutFile, LongTitlesAreCutToFit)
{
    // The character takes two bytes in UTF-8, so the title is 800 bytes long before its extension.
    const auto title = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 400) + ".wav";
    const auto name = QlsDragOutFile::nameFor (title, 120.0, 0.0);
    EXPECT_TRUE (name.endsWith ("_120_0.wav"));
    // Two bytes a character means maxBaseBytes / 2 characters survive the cut; the other 10 are
    // the suffix "_120_0.wav".
    EXPECT_EQ (name.length(), QlsDragOutFile::maxBaseBytes / 2 + 10);
    EXPECT_LE ((int) name.getNumBytesAsUTF8(), 200);
}

//==============================================================================
TEST (DragOutFile, WritesA16BitWavWithItsTempo)
{
    // TemporaryFile only picks an unused path and creates nothing there, so the folder has to be
    // made before a file can go into it.
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("Loop_87.5_0.wav");
    const auto audio = qls::test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);

    ASSERT_TRUE (QlsDragOutFile::write (target, audio, 48000.0, 87.5));

    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true flag has the stream deleted even
    // when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    // One second at 87.5 bpm is about 1.46 beats, too far from a whole number for the length to be
    // adjusted.
    EXPECT_EQ (reader->lengthInSamples, 48000);
    // The acid chunk holds its tempo as a 32-bit float. 87.5 is exact in that format, so a strict
    // comparison works; a tempo such as 133.333 would come back slightly changed.
    EXPECT_DOUBLE_EQ (reader->metadataValues.getValue ("acid tempo", {}).getDoubleValue(), 87.5);

    // Only the finished file is left: the temporary one was renamed onto it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counted again with hidden files included, so that a leftover temporary file with a hidden
    // name is noticed too.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (DragOutFile, HoldsWholeBeatsWhenTheStretchIsWithinAHairOfThem)
{
    struct Case
    {
        int stretched;
        double rate;
        double bpm;
        // A beat lasts rate * 60 / bpm frames: 48000 * 60 / 120 = 24000, so 384001 is 16 beats and
        // one frame, and the extra frame goes. At 96 bpm a beat is 30000 frames, and 360002
        // becomes 12 beats.
        int written;
    };

    // 4 bars of a 97 bpm loop at 48 kHz are 475051.5 frames; the file holds 475052, and its
    // stretch to 120 bpm is ceil(384000.4): one frame over 4 bars.
    const Case cases[] = {
        { 384001, 48000.0, 120.0, 384000 },
        { 383999, 48000.0, 120.0, 384000 }, // a frame short: padded with silence
        { 384000, 48000.0, 120.0, 384000 },
        { 360002, 48000.0, 96.0, 360000 }, // 4 bars of 3/4 at 96 bpm
        { 352801, 44100.0, 120.0, 352800 },
        { 390000, 48000.0, 120.0, 390000 }, // 16.25 beats: not a stretch of whole beats
        { 100, 48000.0, 120.0, 100 },       // less than a beat
    };

    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        EXPECT_EQ (QlsDragOutFile::framesToWrite (c.stretched, c.rate, c.bpm), c.written) << c.stretched << " at " << c.bpm;

        const auto target = folder.getChildFile ("Loop_" + juce::String (c.stretched) + ".wav");
        auto audio = qls::test::makeSine (1, c.stretched, c.rate, 440.0, 0.5f);
        // Writing must apply the same rule as framesToWrite() by itself: it is handed the
        // unadjusted audio, and the length is read back from the file.
        ASSERT_TRUE (QlsDragOutFile::write (target, audio, c.rate, c.bpm));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.written) << c.stretched << " at " << c.bpm;

        // Only the 383999 row gets here, with a tail of one frame read from position 383999.
        if (c.written > c.stretched)
        {
            juce::AudioBuffer<float> tail (1, c.written - c.stretched);
            reader->read (&tail, 0, tail.getNumSamples(), c.stretched, true, false);
            EXPECT_EQ (tail.getMagnitude (0, tail.getNumSamples()), 0.0f);
        }
    }
}

TEST (DragOutFile, AFailedWriteLeavesTheTargetAlone)
{
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto audio = qls::test::makeSine (1, 1000, 48000.0, 440.0, 0.5f);

    // A folder in the way: the rename fails and no temporary file stays behind.
    const auto blocked = folder.getChildFile ("Blocked_120_0.wav");
    // create() also makes the missing parent, so a folder now bears the target's name. Having a
    // child, it cannot be removed by a plain delete to make room for the file.
    ASSERT_TRUE (blocked.getChildFile ("inside").create());
    EXPECT_FALSE (QlsDragOutFile::write (blocked, audio, 48000.0, 120.0));
    EXPECT_TRUE (blocked.isDirectory());
    // The one entry is the blocking folder itself; the count does not descend into it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A folder that does not exist.
    EXPECT_FALSE (QlsDragOutFile::write (folder.getChildFile ("missing/Loop_120_0.wav"), audio, 48000.0, 120.0));
}

//==============================================================================
TEST (DragPrepRules, TargetTempo)
{
    struct Case
    {
        double host, loop;
        bool autoMultiply;
        double expected;
    };

    // With the flag set, the choice is between the host tempo, its half and its double, whichever
    // lies nearest the loop. For 140 against 80 that is 70, out of 70, 140 and 280. The result
    // stays locked to the host, so 60 against 125 gives 120; the loop's own tempo is used only
    // when the host's is unknown.
    const Case cases[] = {
        { 140.0, 70.0, true, 70.0 },
        { 140.0, 80.0, true, 70.0 },
        { 60.0, 125.0, true, 120.0 },
        { 120.0, 120.0, true, 120.0 },
        { 100.0, 140.0, true, 100.0 }, // 200 is further away
        { 140.0, 70.0, false, 140.0 },
        { 5.0, 90.0, true, 90.0 },   // host tempo not known yet
        { 120.0, 0.0, true, 120.0 }, // loop tempo not known
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (QlsPlayback::targetTempo (c.host, c.loop, c.autoMultiply), c.expected) << c.host << " " << c.loop;
}

TEST (DragPrepRules, TranspositionOfTheJob)
{
    QlsMatch match;
    match.currentShift = 2.7;
    EXPECT_EQ (QlsDragPrep::semitonesFor (match), 2.0);
    // Fractions are cut towards zero; rounding down would give -3 here.
    match.currentShift = -2.7;
    EXPECT_EQ (QlsDragPrep::semitonesFor (match), -2.0);

    // A shift the service chose for a loop it could not tune is not applied.
    match.shiftValid = true;
    // currentShift is still -2.7, so the zero comes from the two flags alone, and setting tuned
    // brings -2 back.
    match.tuned = false;
    EXPECT_EQ (QlsDragPrep::semitonesFor (match), 0.0);
    match.tuned = true;
    EXPECT_EQ (QlsDragPrep::semitonesFor (match), -2.0);
}

TEST (DragPrepRules, RightsDecision)
{
    struct Case
    {
        bool guest;
        // Without ownership, 0 leads to the offer to subscribe, 2 to renewal and 1 to buying the
        // loop.
        int subscription;
        bool owned;
        const char* message; // nullptr: the preparation may start
        const char* actionText;
        const char* actionUrl;
    };

    // The rows fix the order of the checks. A guest is refused even for an owned loop; after that,
    // ownership is enough whatever the subscription; only then does the subscription pick the
    // text.
    const Case cases[] = {
        { true, 1, true, "You must log in before buying sounds.", "Sign Up", "register" },
        { true, 0, false, "You must log in before buying sounds.", "Sign Up", "register" },
        { false, 1, false, "You must buy the high quality sound before dragging out.", "", "" },
        { false, 2, false, "Your subscription has lapsed, you need a subscription to buy sounds.", "Renew", "subscriptions" },
        { false, 0, false, "You need a subscription to buy sounds.", "Subscribe", "subscriptions" },
        { false, 0, true, nullptr, "", "" },
        { false, 2, true, nullptr, "", "" },
    };

    for (const auto& c : cases)
    {
        QuilloraUserData user;
        user.isGuest = c.guest;
        user.subscription = c.subscription;
        const auto notice = QlsDragPrep::rightsNotice (user, c.owned);

        if (c.message == nullptr)
        {
            EXPECT_FALSE (notice.has_value());
            continue;
        }

        // Has to be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE (notice.has_value());
        EXPECT_EQ (notice->message, c.message);
        EXPECT_EQ (notice->kind, 1);
        EXPECT_EQ (notice->actionText, c.actionText);
        EXPECT_EQ (notice->actionUrl, c.actionUrl);
    }
}
