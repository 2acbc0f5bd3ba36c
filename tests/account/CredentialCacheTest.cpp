#include "account/QlsCredentialCache.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using qls::test::CapturingLogger;
using qls::test::TempHome;
using Credentials = QlsCredentialCache::Credentials;

namespace
{
    struct RecordingListener : QlsCredentialCache::Listener
    {
        void credentialsChanged (Credentials c) override { changes.push_back (c); }
        void credentialsUnreadable() override { ++unreadable; }

        std::vector<Credentials> changes;
        int unreadable = 0;
    };

    /** A write by "someone else": new content and a modification time later than any before, so
        that the test does not depend on the file system's clock resolution. */
    void writeAsOtherInstance (const juce::File& file, const juce::String& text)
    {
        static juce::int64 stamp = juce::Time::currentTimeMillis() + 10000;
        stamp += 1000;
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (stamp)));
    }

    int permissionsOf (const juce::File& file)
    {
        struct stat info
        {
        };
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }

    struct CredentialCache : ::testing::Test
    {
        TempHome home;
        juce::File file = home.folder().getChildFile ("quillora.usr");
    };
}

//==============================================================================
TEST_F (CredentialCache, WritesTheExactDocumentOwnerOnlyWithNothingLeftBeside)
{
    const juce::String longToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJpYXQiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl";

    struct Case
    {
        juce::String token;
        std::string expected;
    };

    const Case cases[] = {
        { "R1-short", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuilloraIdentity refreshToken=\"R1-short\" username=\"ann&amp;co\"/>\r\n" },
        { longToken, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuilloraIdentity refreshToken=\"" + longToken.toStdString() + "\"\r\n                  username=\"ann&amp;co\"/>\r\n" },
    };

    for (const auto& c : cases)
    {
        QlsCredentialCache cache (file);
        cache.storeCredentials ("ann&co", c.token);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString().toStdString(), c.expected);
        EXPECT_EQ (permissionsOf (file), 0600);
        EXPECT_EQ (home.folder().findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file is left behind";

        bool parsed = false;
        const auto back = QlsCredentialCache::parseFile (bytes.toString(), parsed);
        EXPECT_TRUE (parsed);
        EXPECT_EQ (back.username, "ann&co");
        EXPECT_EQ (back.refreshToken, c.token);
    }
}

TEST_F (CredentialCache, ReplacingAFileOthersCouldReadMakesItOwnerOnly)
{
    ASSERT_TRUE (file.replaceWithText ("old"));
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);

    QlsCredentialCache cache (file);
    cache.storeCredentials ("ann", "R1");
    EXPECT_EQ (permissionsOf (file), 0600);
}

TEST_F (CredentialCache, TheRefreshTokenNeverReachesTheLog)
{
    CapturingLogger log;
    QlsCredentialCache cache (file);
    cache.storeCredentials ("ann", "SECRET-REFRESH-42");
    cache.clearCredentials();
    ASSERT_TRUE (file.getChildFile ("x").create()); // a folder in the way: the fallback path runs too
    cache.clearCredentials();

    EXPECT_EQ (log.count ("Clearing credential cache"), 2);
    EXPECT_EQ (log.count ("SECRET-REFRESH-42"), 0);
}

//==============================================================================
TEST_F (CredentialCache, FollowsWritesAndDeletionsOfOtherInstancesButNotItsOwn)
{
    QlsCredentialCache cache (file);
    RecordingListener listener;
    cache.addListener (&listener);

    EXPECT_TRUE (cache.getUsername().isEmpty());
    cache.timerCallback();
    EXPECT_TRUE (listener.changes.empty()) << "no file: ticks stay quiet";

    writeAsOtherInstance (file, QlsCredentialCache::formatFile ("bob", "R2"));
    cache.timerCallback();
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].username, "bob");
    EXPECT_EQ (listener.changes[0].refreshToken, "R2");
    EXPECT_EQ (cache.getRefreshToken(), "R2");

    cache.timerCallback();
    EXPECT_EQ (listener.changes.size(), 1u) << "an unchanged file is not read again";

    cache.storeCredentials ("carl", "R3");
    cache.timerCallback();
    EXPECT_EQ (listener.changes.size(), 1u) << "its own write does not come back";
    EXPECT_EQ (cache.getUsername(), "bob") << "a write leaves the members alone";

    ASSERT_TRUE (file.deleteFile());
    cache.timerCallback();
    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_TRUE (listener.changes[1].username.isEmpty());
    EXPECT_TRUE (listener.changes[1].refreshToken.isEmpty());

    cache.timerCallback();
    EXPECT_EQ (listener.changes.size(), 2u) << "then quiet again";
    cache.removeListener (&listener);
}

TEST_F (CredentialCache, IncompleteCredentialsReadAsNone)
{
    const juce::String files[] = {
        "<QuilloraIdentity username=\"ann\"/>",
        "<QuilloraIdentity refreshToken=\"R1\"/>",
        "<QuilloraIdentity refreshToken=\"\" username=\"ann\"/>",
        "<Other refreshToken=\"R1\" username=\"\"/>",
        "",
    };

    QlsCredentialCache cache (file);
    RecordingListener listener;
    cache.addListener (&listener);

    for (const auto& text : files)
    {
        writeAsOtherInstance (file, QlsCredentialCache::formatFile ("ann", "R0"));
        cache.timerCallback();
        ASSERT_EQ (cache.getRefreshToken(), "R0");

        writeAsOtherInstance (file, text);
        cache.timerCallback();
        EXPECT_TRUE (cache.getUsername().isEmpty()) << text;
        EXPECT_TRUE (cache.getRefreshToken().isEmpty()) << text;
        EXPECT_TRUE (listener.changes.back().refreshToken.isEmpty()) << text;
        EXPECT_TRUE (listener.changes.back().username.isEmpty()) << text;
    }

    // The root's tag does not matter.
    writeAsOtherInstance (file, "<Other refreshToken=\"R9\" username=\"zed\"/>");
    cache.timerCallback();
    EXPECT_EQ (cache.getUsername(), "zed");
    cache.removeListener (&listener);
}

TEST_F (CredentialCache, RandomTextIsReportedOnTheSecondReadAndWatchingStopsAfterTheSeventh)
{
    writeAsOtherInstance (file, QlsCredentialCache::formatFile ("ann", "R1"));
    QlsCredentialCache cache (file);
    EXPECT_EQ (cache.getUsername(), "ann");
    RecordingListener listener;
    cache.addListener (&listener);

    for (int read = 1; read <= 7; ++read)
    {
        writeAsOtherInstance (file, "q#\x01 not xml " + juce::String (read));
        cache.timerCallback();

        EXPECT_TRUE (cache.getUsername().isEmpty());
        EXPECT_TRUE (listener.changes.empty()) << "an unreadable file is never passed on as credentials";
        EXPECT_EQ (listener.unreadable, read >= 2 ? 1 : 0) << "read " << read;
        EXPECT_EQ (cache.isTimerRunning(), read < 7) << "read " << read;
    }

    cache.removeListener (&listener);
}

TEST_F (CredentialCache, AGoodReadBetweenTwoBadOnesStartsTheCountAgain)
{
    QlsCredentialCache cache (file);
    RecordingListener listener;
    cache.addListener (&listener);

    for (const auto* text : { "garbage", "<QuilloraIdentity refreshToken=\"R\" username=\"u\"/>", "garbage", "<<<" })
    {
        writeAsOtherInstance (file, text);
        cache.timerCallback();
    }

    EXPECT_EQ (listener.unreadable, 1);
    cache.removeListener (&listener);
}

TEST_F (CredentialCache, AFileThatCannotBeDeletedIsOverwrittenWithEmptyCredentials)
{
    QlsCredentialCache cache (file);
    cache.storeCredentials ("ann", "R1");

    // A read-only folder: the file can be replaced by rename only if the folder allows it, so
    // make the file undeletable by other means: a non-empty folder in its place cannot be
    // deleted as a file, and cannot be written either, which is the double failure.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.getChildFile ("inside").create());

    CapturingLogger log;
    cache.clearCredentials();
    EXPECT_EQ (log.count ("Could not delete QlsCredentialCache file, attempting fallback removal of credentials"), 1);
    EXPECT_EQ (log.count ("Update of QlsCredentialCache failed."), 1);
}

TEST (CredentialFileBytes, DamagedUtf8IsUnreadableNotReadPastItsEnd)
{
    const std::string good = QlsCredentialCache::formatFile ("a@b.c", "token-1234567890").toStdString();
    const std::string cases[] = {
        good + "\xf0",                                       // a four-byte sequence cut off at the end of the file
        "<?xml version=\"1.0\"?>\xe2\x82",                   // cut off inside the header
        good.substr (0, 20) + "\xc3\x28" + good.substr (20), // a lead byte without its continuation
    };

    for (const auto& bytes : cases)
    {
        bool parsed = true;
        const auto read = QlsCredentialCache::parseBytes (bytes.data(), bytes.size(), parsed);
        EXPECT_FALSE (parsed);
        EXPECT_TRUE (read.username.isEmpty() && read.refreshToken.isEmpty());
    }

    bool parsed = false;
    const auto read = QlsCredentialCache::parseBytes (good.data(), good.size(), parsed);
    EXPECT_TRUE (parsed);
    EXPECT_EQ (read.username, "a@b.c");
    EXPECT_EQ (read.refreshToken, "token-1234567890");
}

TEST (CredentialFileBytes, OnlyWellFormedDocumentsYieldCredentials)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    struct Case
    {
        std::string text;
        bool wellFormed;
        const char* username;
        const char* refreshToken;
    };

    const std::string deep = header + std::string (200000, '<');
    std::string nested = header + "<r username=\"u\" refreshToken=\"t\">";

    for (int i = 0; i < 300; ++i)
        nested += "<a>";

    const Case cases[] = {
        { "\xEF\xBB\xBF" + header + "<!-- kept by hand --><Q username='u' refreshToken='t'/>\n", true, "u", "t" },
        { header + "<Other refreshToken=\"t\" username=\"u\"><child a=\"1\">text &amp; <![CDATA[<raw>]]></child><?pi x?></Other>", true, "u", "t" },
        { header + "<Q refreshToken=\"a&amp;b&#233;&#x1F600;&lt;&quot;\" username=\"u\"/>", true, "u", "a&b\xC3\xA9\xF0\x9F\x98\x80<\"" },
        { header + "<Q refreshToken=\"t\"/>", true, "", "" },
        { header + "<Q refreshToken=\"\" username=\"u\"/>", true, "", "" },
        { header + "<Quillora Identity refreshToken=\"t\" username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=\"t\" username=\"u\">", false, "", "" },
        { header + "<Q refreshToken=\"t\" username=\"u\"></R>", false, "", "" },
        { header + "<Q refreshToken=\"t\" username=\"u\"/><Q/>", false, "", "" },
        { header + "<Q refreshToken=\"t\" refreshToken=\"t\" username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=t username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=\"a<b\" username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=\"&nbsp;\" username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=\"&#0;\" username=\"u\"/>", false, "", "" },
        { header + "<Q refreshToken=\"&#xD800;\" username=\"u\"/>", false, "", "" },
        { header + std::string ("<Q refreshToken=\"t\0x\" username=\"u\"/>", 36), false, "", "" },
        { header + "<Q refreshToken=\"t\xED\xBB\xBF\" username=\"u\"/>", false, "", "" }, // a surrogate in UTF-8
        { header + "<Q refreshToken=\"t\xC0\xAF\" username=\"u\"/>", false, "", "" },     // an overlong '/'
        { header + "<!DOCTYPE Q><Q refreshToken=\"t\" username=\"u\"/>", false, "", "" },
        { header + "junk<Q refreshToken=\"t\" username=\"u\"/>", false, "", "" },
        { header + "<!-- a -- b --><Q refreshToken=\"t\" username=\"u\"/>", false, "", "" },
        { header, false, "", "" },
        { deep, false, "", "" },
        { nested, false, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 120));
        bool parsed = ! c.wellFormed;
        const auto read = QlsCredentialCache::parseBytes (c.text.data(), c.text.size(), parsed);
        EXPECT_EQ (parsed, c.wellFormed);
        EXPECT_EQ (read.username, juce::String::fromUTF8 (c.username));
        EXPECT_EQ (read.refreshToken, juce::String::fromUTF8 (c.refreshToken));
    }
}
