/*
 * Checks how the program's folders are created when something blocks them, and which files the
 * cleanup removes. Each test first makes a TempHome, under which the folders it asks for are then
 * resolved, so that has to come before any folder call. Files are planted with chosen contents and
 * ages, the folder or cleanup function runs, and the disk and the captured log are compared with
 * what should be left. The cleanup functions take the current time as an argument, so ages can be
 * set exactly; one test instead lets the thread run by itself.
 */
#include "audio/QlsSampleStore.h"
#include "core/CleanupThread.h"
#include "core/QlsFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::CapturingLogger;
using qls::test::TempHome;

TEST (Folders, AFileInTheWayOfTheDocumentFolderIsMovedAside)
{
    TempHome home;
    const qls::test::CapturingLogger log;
    home.documents().createDirectory();
    // The program's own folder sits at this path, above the cache folder asked for below, so the
    // obstacle is a parent that has to be cleared on the way.
    const auto inTheWay = home.documents().getChildFile ("Quillora");
    inTheWay.replaceWithText ("stray file");

    const auto cache = documentFolder ("cache");

    EXPECT_TRUE (home.documents().getChildFile ("Quillora").isDirectory());
    EXPECT_TRUE (cache.isDirectory());
    EXPECT_EQ (cache.getParentDirectory(), inTheWay);
    // The stray file is renamed, not deleted: its contents must survive under the new name.
    EXPECT_EQ (home.documents().getChildFile ("Quillora (2)").loadFileAsString(), "stray file");
    EXPECT_EQ (log.count ("File in the way of the save directory at " + inTheWay.getFullPathName()), 1);
    // Moving the file aside counts as success, so no failure line may appear next to the notice.
    EXPECT_EQ (log.count ("Could not"), 0);
}

TEST (Folders, AMovedAsideFileKeepsItsExtensionAndTakesTheNextFreeNumber)
{
    TempHome home;
    const qls::test::CapturingLogger log;
    const auto folder = home.folder().getChildFile ("draggedFiles.wav");
    folder.replaceWithText ("one");
    // Numbering starts at 2 and goes before the extension. With 2 taken the file must become
    // number 3, and the existing one must not be overwritten.
    home.folder().getChildFile ("draggedFiles (2).wav").replaceWithText ("taken");

    ensureDirectory (folder);

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (home.folder().getChildFile ("draggedFiles (3).wav").loadFileAsString(), "one");
}

TEST (Folders, AnUncreatableFolderIsLoggedNotReported)
{
    TempHome home;
    const qls::test::CapturingLogger log;
    const auto blocker = home.folder().getChildFile ("blocker");
    blocker.replaceWithText ("x");

    // Here the file is the parent of the wanted folder, not at its own path, so the folder cannot
    // be created. The call still returns normally, and the log line is the trace it leaves.
    ensureDirectory (blocker.getChildFile ("sub"));

    EXPECT_EQ (log.count ("Could not create missing document save directory at " + blocker.getChildFile ("sub").getFullPathName()), 1);
}

TEST (Folders, ApplicationFolderFallsBackToTheMachineFolder)
{
    TempHome home;
    const auto user = home.folder().getChildFile ("user-library");
    const auto common = home.folder().getChildFile ("machine-library");

    // Neither library folder exists yet, so the call has to create the missing parent along with
    // the sub-folder.
    EXPECT_EQ (qls::applicationFolderIn (user, common), user.getChildFile ("QuilloraLoopScout"));
    EXPECT_TRUE (user.getChildFile ("QuilloraLoopScout").isDirectory());

    // A user folder that cannot hold a sub-folder (here: a file in its place).
    const auto unwritable = home.folder().getChildFile ("unwritable");
    // A file in the folder's place makes creation fail whatever rights the user running the test
    // has.
    unwritable.replaceWithText ("x");
    EXPECT_EQ (qls::applicationFolderIn (unwritable, common), common.getChildFile ("QuilloraLoopScout"));
    EXPECT_TRUE (common.getChildFile ("QuilloraLoopScout").isDirectory());
}

TEST (Folders, AppDataFileLivesInTheUserConfigFolder)
{
    TempHome home;
    EXPECT_EQ (appDataFile ("Quillora.log"), home.appFolder().getChildFile ("Quillora.log"));
    EXPECT_TRUE (home.appFolder().isDirectory());
}

TEST (CleanupThread, RemovesOnlyFilesOlderThanSeventyTwoHours)
{
    TempHome home;
    const auto folder = documentFolder ("matchStretch");
    // Taken once and used both for setting the ages and for the cleanup, so time passing during
    // the test cannot push a file over the limit.
    const auto now = juce::Time::getCurrentTime();
    const auto hoursAgo = [&] (int hours)
    { return now - juce::RelativeTime::hours (hours); };

    const auto young = folder.getChildFile ("young.wav");
    const auto old = folder.getChildFile ("old.wav");
    const auto sub = folder.getChildFile ("sub");
    const auto oldInSub = sub.getChildFile ("old-in-sub.wav");
    sub.createDirectory();

    // 71 and 73 hours lie one hour either side of the limit of 72. The third file is far too old
    // but lies one level down.
    for (const auto& [file, hours] : { std::pair { young, 71 }, std::pair { old, 73 }, std::pair { oldInSub, 200 } })
    {
        file.replaceWithText ("audio");
        // The time is set after the text is written, because writing would make the file new
        // again.
        ASSERT_TRUE (file.setLastModificationTime (hoursAgo (hours)));
    }
    // Done last for the same reason: creating a file inside a folder renews the folder's own time.
    ASSERT_TRUE (sub.setLastModificationTime (hoursAgo (200)));

    CleanupThread::removeStaleFiles (folder, now);

    EXPECT_TRUE (young.existsAsFile());
    EXPECT_FALSE (old.exists());
    // An old sub-folder stays, and so does the old file in it: this cleanup looks at the files
    // directly in the folder and does not descend.
    EXPECT_TRUE (sub.isDirectory());
    EXPECT_TRUE (oldInSub.existsAsFile());
}

TEST (CleanupThread, RunsByItselfAboutASecondAfterStart)
{
    TempHome home;
    const auto stale = documentFolder ("matchStretch").getChildFile ("stale.wav");
    stale.replaceWithText ("audio");
    // 4 days are 96 hours, past the limit of 72.
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (4));

    // Constructing the object is enough to start it. Being declared after the TempHome, it is
    // destroyed first, while the folders are still there.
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
    // The files lie several levels below the folders that documentFolder was asked for, so those
    // levels are made here before anything is written.
    dragged.getParentDirectory().createDirectory();
    cached.getParentDirectory().createDirectory();

    // The ages separate the rules: uploads of 8 and 6 days lie either side of a week, the current
    // one is far older but exempt, and the dragged file is exempt at any age. The cached file is
    // just 2 days old, so its size must be what removes it.
    for (const auto& [file, days] : { std::pair { oldUpload, 8 }, std::pair { current, 30 }, std::pair { recent, 6 }, std::pair { dragged, 400 }, std::pair { cached, 2 } })
    {
        file.replaceWithText (juce::String::repeatedString ("a", 2000));
        ASSERT_TRUE (file.setLastModificationTime (daysAgo (days)));
    }

    setSampleStoreLimit (1000); // below the cached file's 2000 bytes
    CapturingLogger log;
    // The current upload is named by its full path; that argument is what spares it at 30 days.
    const auto removed = CleanupThread::cleanUp (now, current.getFullPathName());
    // The limit is a shared setting that outlasts this test, so it is put back at once. The cast
    // comes before the multiplication, which in plain int would overflow from 2048 MB upwards.
    setSampleStoreLimit ((juce::int64) defaultSampleStoreLimitMB * 1024 * 1024);

    EXPECT_FALSE (oldUpload.exists());
    EXPECT_TRUE (current.existsAsFile()) << "a re-send needs it";
    EXPECT_TRUE (recent.existsAsFile());
    EXPECT_TRUE (dragged.existsAsFile()) << "the host's projects may refer to it";
    EXPECT_FALSE (cached.exists());
    // The two are the old upload and the cached file at 2000 bytes each, so the totals cover both
    // the uploads and the store.
    EXPECT_EQ (removed.files, 2);
    EXPECT_EQ (removed.bytes, 4000);
    EXPECT_EQ (log.count ("startup cleanup removed 2 files, 4000 bytes"), 1);
}
