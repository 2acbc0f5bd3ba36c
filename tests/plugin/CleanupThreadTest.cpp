/*
 * Runs the clean-up of old files against real files in a temporary home, with ages faked by
 * setting modification times. One test calls the folder sweep directly, one lets the thread object
 * start it unaided, and one calls the whole clean-up with the path of an upload to spare. Each
 * test creates its TempHome before it asks for a folder.
 */
#include "plugin/CleanupThread.h"
#include "audio/QlsSampleStore.h"
#include "core/QlsFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::CapturingLogger;
using qls::test::TempHome;

TEST (CleanupThread, RemovesOnlyFilesOlderThanSeventyTwoHours)
{
    TempHome home;
    const auto folder = documentFolder ("matchStretch");
    const auto now = juce::Time::getCurrentTime();
    const auto hoursAgo = [&] (int hours)
    { return now - juce::RelativeTime::hours (hours); };

    const auto young = folder.getChildFile ("young.wav");
    const auto old = folder.getChildFile ("old.wav");
    const auto sub = folder.getChildFile ("sub");
    const auto oldInSub = sub.getChildFile ("old-in-sub.wav");
    sub.createDirectory();

    // 71 and 73 hours lie one hour either side of the limit.
    for (const auto& [file, hours] : { std::pair { young, 71 }, std::pair { old, 73 }, std::pair { oldInSub, 200 } })
    {
        file.replaceWithText ("audio");
        ASSERT_TRUE (file.setLastModificationTime (hoursAgo (hours)));
    }
    // Writing the file inside renews the folder's own modification time, so the folder is aged
    // only after the loop.
    ASSERT_TRUE (sub.setLastModificationTime (hoursAgo (200)));

    // Takes the same now the ages were counted from, so a slow run cannot move a file across the
    // limit.
    CleanupThread::removeStaleFiles (folder, now);

    EXPECT_TRUE (young.existsAsFile());
    EXPECT_FALSE (old.exists());
    // The folder and its file are both 200 hours old and stay: the sweep neither deletes folders
    // nor looks inside them.
    EXPECT_TRUE (sub.isDirectory());
    EXPECT_TRUE (oldInSub.existsAsFile());
}

TEST (CleanupThread, RunsByItselfAboutASecondAfterStart)
{
    TempHome home;
    const auto stale = documentFolder ("matchStretch").getChildFile ("stale.wav");
    stale.replaceWithText ("audio");
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (4));

    // Construction alone has to start the clean-up. Being declared after home, the thread object
    // is also destroyed before it.
    CleanupThread cleanup;
    EXPECT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return ! stale.exists(); },
        5000));
}

TEST (CleanupThread, RemovesWeekOldUploadsButTheCurrentOneAndTrimsTheStoreLeavingDraggedFiles)
{
    TempHome home;
    const auto now = juce::Time::getCurrentTime();
    const auto daysAgo = [&] (int days)
    { return now - juce::RelativeTime::days (days); };

    const auto outgoing = documentFolder ("outgoing");
    const auto oldUpload = outgoing.getChildFile ("old.ogg");
    const auto current = outgoing.getChildFile ("current.ogg");
    const auto recent = outgoing.getChildFile ("recent.ogg");
    const auto dragged = documentFolder ("draggedFiles").getChildFile ("L1").getChildFile ("Velvet Keys.wav");
    const auto cached = documentFolder ("cache").getChildFile ("sourceAudio").getChildFile ("preview").getChildFile ("L1.ogg");
    dragged.getParentDirectory().createDirectory();
    cached.getParentDirectory().createDirectory();

    // 8 and 6 days lie either side of the week, and current outlives its 30 days only because its
    // path is passed in.
    for (const auto& [file, days] : { std::pair { oldUpload, 8 }, std::pair { current, 30 }, std::pair { recent, 6 }, std::pair { dragged, 400 }, std::pair { cached, 2 } })
    {
        file.replaceWithText (juce::String::repeatedString ("a", 2000));
        ASSERT_TRUE (file.setLastModificationTime (daysAgo (days)));
    }

    setSampleStoreLimit (1000); // below the cached file's 2000 bytes
    CapturingLogger log;
    const auto removed = CleanupThread::cleanUp (now, current.getFullPathName());
    // Restored before the expectations, so later tests do not inherit 1000 bytes. The cast comes
    // first to keep the multiplication in 64 bits.
    setSampleStoreLimit ((juce::int64) defaultSampleStoreLimitMB * 1024 * 1024);

    EXPECT_FALSE (oldUpload.exists());
    EXPECT_TRUE (current.existsAsFile()) << "a re-send needs it";
    EXPECT_TRUE (recent.existsAsFile());
    EXPECT_TRUE (dragged.existsAsFile()) << "the host's projects may refer to it";
    EXPECT_FALSE (cached.exists());
    // One total covers both rules: old.ogg goes by age and L1.ogg by store size, 2000 bytes each.
    EXPECT_EQ (removed.files, 2);
    EXPECT_EQ (removed.bytes, 4000);
    EXPECT_EQ (log.count ("startup cleanup removed 2 files, 4000 bytes"), 1);
}
