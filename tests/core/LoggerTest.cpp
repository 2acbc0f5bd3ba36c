/*
 * Checks the log file's life from trimming and header to single lines and failure. Some tests
 * create whole processors, which share one logger: the first opens the file and writes the header,
 * and the last to go closes it. The others drive TimestampFileLogger directly on files in a
 * temporary home. Loggers and processors whose output is checked sit in inner scopes, so that they
 * are gone before the file is read back.
 */
#include "core/QlsLogger.h"
#include "plugin/QlsProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>

using qls::test::TempHome;

namespace
{
    const juce::String headerLine = "Quillora log file start v" QLS_VERSION_STRING;
    const juce::String firstLine = "initial 6 characters in log file are the thread ID, this is not the plugin id as there are many threads per plugin.";

    // Sets the time zone for the whole process and puts it back at the end of the scope. The
    // environment is shared, so no other thread should read or change it meanwhile.
    struct ScopedTimeZone
    {
        explicit ScopedTimeZone (const char* zone)
        {
            if (const auto* old = std::getenv ("TZ"))
                previous = old;
            ::setenv ("TZ", zone, 1);
            ::tzset();
        }
        ~ScopedTimeZone()
        {
            if (previous.isEmpty())
                ::unsetenv ("TZ");
            else
                ::setenv ("TZ", previous.toRawUTF8(), 1);
            ::tzset();
        }
        juce::String previous;
    };
}

TEST (Logger, TrimsAnOversizedLogToALineStartBeforeTheNewHeader)
{
    TempHome home;
    home.appFolder().createDirectory();

    juce::MemoryOutputStream oldText;
    for (int i = 0; oldText.getDataSize() < 300 * 1024; ++i)
        oldText << "old line " << i << " with some padding to make it longer\r\n";
    const auto old = oldText.toString();
    // The null line ending writes the text as it is, so the kept part can be compared with the
    // original byte for byte.
    ASSERT_TRUE (home.logFile().replaceWithText (old, false, false, nullptr));

    {
        QlsProcessor processor;
    }

    const auto text = home.logFile().loadFileAsString();
    const auto headerStart = text.indexOf ("\r\n**********************************************************\r\n" + headerLine);
    ASSERT_GT (headerStart, 0);

    const auto kept = text.substring (0, headerStart);
    EXPECT_LE (kept.getNumBytesAsUTF8(), (size_t) QlsLogger::maxInitialFileSize);
    // An old line is about 51 bytes here, so cutting forward to the next line start loses less
    // than 100 bytes below the limit. A larger loss would mean that whole lines were dropped
    // needlessly.
    EXPECT_GT (kept.getNumBytesAsUTF8(), (size_t) QlsLogger::maxInitialFileSize - 100);
    EXPECT_TRUE (kept.startsWith ("old line ")) << kept.substring (0, 40);
    // What is kept must be the newest end of the old text, unchanged.
    EXPECT_TRUE (old.endsWith (kept));

    const auto afterHeader = text.substring (headerStart).fromFirstOccurrenceOf ("Log started: ", false, false);
    const auto lines = juce::StringArray::fromLines (afterHeader);
    // Index 0 is the rest of the "Log started" line, 1 the blank line and 2 the first message.
    ASSERT_GE (lines.size(), 3);
    EXPECT_TRUE (lines[1].isEmpty()); // the header block ends with one more line break
    EXPECT_TRUE (lines[2].endsWith ("  " + firstLine)) << lines[2];
}

TEST (Logger, LeavesAFileWithoutALineBreakAlone)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("one-line.log");
    const juce::String text = juce::String::repeatedString ("x", 1000);
    file.replaceWithText (text, false, false, nullptr);

    // The file is ten times the limit but has no line start to cut to, so it keeps its full
    // length.
    TimestampFileLogger::trimToLineStart (file, 100);
    EXPECT_EQ (file.loadFileAsString(), text);
}

TEST (Logger, OneHeaderWhileInstancesLiveAndANewOneAfterTheLastIsGone)
{
    TempHome home;

    {
        QlsProcessor first;
        QlsProcessor second;
        EXPECT_EQ (QlsLogger::liveInstanceCount(), 2);
        juce::Logger::writeToLog ("both instances alive");
    }

    EXPECT_EQ (QlsLogger::liveInstanceCount(), 0);
    // The global pointer must be cleared with the last instance, or later messages would go to a
    // deleted logger.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);

    auto text = home.logFile().loadFileAsString();
    EXPECT_EQ (qls::test::countOccurrences (text, headerLine), 1);
    EXPECT_EQ (qls::test::countOccurrences (text, firstLine), 1);
    // The header is written once per logger, the host line once per processor.
    EXPECT_EQ (qls::test::countOccurrences (text, "Host Info: "), 2);
    EXPECT_TRUE (text.contains ("  both instances alive\r\n"));

    {
        QlsProcessor third;
    }

    text = home.logFile().loadFileAsString();
    // The third processor starts a new logger, which appends to the same file: one old header and
    // one new.
    EXPECT_EQ (qls::test::countOccurrences (text, headerLine), 2);
}

TEST (Logger, ThreadTagIsPaddedOrCutToFourCharacters)
{
    // Short ids are padded with zeros on the left, and long ones keep their last four digits:
    // 1234567 becomes 4567.
    const std::pair<juce::int64, const char*> cases[] = { { 7, "0007" }, { 123, "0123" }, { 4567, "4567" }, { 1234567, "4567" } };

    for (const auto& [id, tag] : cases)
        EXPECT_EQ (TimestampFileLogger::threadTag (id), juce::String (tag)) << id;
}

TEST (Logger, LinesCarryTagTimeStampAndZoneOffset)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("stamp.log");

    // POSIX zone strings count hours west of UTC as positive, so EST5 is written as -05:00 in the
    // log. A zero offset is written as Z, not +00:00.
    const std::pair<const char*, const char*> zones[] = { { "UTC0", "Z" }, { "EST5", "-05:00" } };

    for (const auto& [zone, suffix] : zones)
    {
        const ScopedTimeZone tz (zone);
        // Starts each zone with an empty log, so that the welcome line found below belongs to this
        // run.
        file.deleteFile();

        {
            TimestampFileLogger logger (file, "welcome", 1000);
            logger.includeThreadId = true;
            logger.logMessage ("hello");
        }

        const auto lines = juce::StringArray::fromLines (file.loadFileAsString());
        // After the welcome line come the "Log started" line and a blank one, so the message is
        // the third line on.
        const auto line = lines[lines.indexOf ("welcome") + 3].toStdString();
        const std::regex pattern (R"(^\S{4} \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)  hello$)");
        std::smatch match;
        ASSERT_TRUE (std::regex_match (line, match, pattern)) << line;
        EXPECT_EQ (match[1].str(), suffix) << zone;
        // The message was logged from this same thread, so its tag can be worked out again here.
        EXPECT_EQ (juce::String (line).substring (0, 4), TimestampFileLogger::threadTag (TimestampFileLogger::currentThreadSystemId()));
    }
}

TEST (Logger, ALogThatCannotBeOpenedLosesMessagesQuietly)
{
    TempHome home;
    const auto blocker = home.folder().getChildFile ("not-a-folder");
    blocker.replaceWithText ("a file where the log's folder should be");

    // The log's parent is a plain file, so it can't be opened. Both the constructor and
    // logMessage() must cope, and unlike ensureDirectory() the logger leaves the file in the way
    // where it is.
    TimestampFileLogger logger (blocker.getChildFile ("Quillora.log"), "welcome", 1000);
    logger.includeThreadId = true;
    logger.logMessage ("lost");

    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_FALSE (blocker.getChildFile ("Quillora.log").exists());
}
