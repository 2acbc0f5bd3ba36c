/*
 * Checks how the save, application and config folders are created when something is in the way.
 * Each test puts plain files where folders should go inside a temporary home, calls the folder
 * function, then looks at the disk and, in some tests, at the captured log. A file in a folder's
 * own place is renamed and kept, while a folder that can't be made leads to a log line or to the
 * fallback folder.
 */
#include "core/QlsFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::TempHome;

TEST (Folders, AFileInTheWayOfTheDocumentFolderIsMovedAside)
{
    TempHome home;
    const qls::test::CapturingLogger log;
    home.documents().createDirectory();
    const auto inTheWay = home.documents().getChildFile ("Quillora");
    inTheWay.replaceWithText ("stray file");

    // Asking for a sub-folder is enough to clear the way for its parent: the stray file moves to
    // "Quillora (2)" with its contents intact.
    const auto cache = documentFolder ("cache");

    EXPECT_TRUE (home.documents().getChildFile ("Quillora").isDirectory());
    EXPECT_TRUE (cache.isDirectory());
    EXPECT_EQ (cache.getParentDirectory(), inTheWay);
    EXPECT_EQ (home.documents().getChildFile ("Quillora (2)").loadFileAsString(), "stray file");
    EXPECT_EQ (log.count ("File in the way of the save directory at " + inTheWay.getFullPathName()), 1);
    EXPECT_EQ (log.count ("Could not"), 0);
}

TEST (Folders, AMovedAsideFileKeepsItsExtensionAndTakesTheNextFreeNumber)
{
    TempHome home;
    const qls::test::CapturingLogger log;
    const auto folder = home.folder().getChildFile ("draggedFiles.wav");
    folder.replaceWithText ("one");
    // With (2) taken, the moved file must become (3) and not overwrite this one. The number goes
    // before the extension, so it remains a .wav.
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

    // Only a file in the folder's own place is moved aside. Here the parent is a file, so creation
    // fails, and the call returns normally with one log line as the only sign.
    ensureDirectory (blocker.getChildFile ("sub"));

    EXPECT_EQ (log.count ("Could not create missing document save directory at " + blocker.getChildFile ("sub").getFullPathName()), 1);
}

TEST (Folders, ApplicationFolderFallsBackToTheMachineFolder)
{
    TempHome home;
    const auto user = home.folder().getChildFile ("user-library");
    const auto common = home.folder().getChildFile ("machine-library");

    EXPECT_EQ (qls::applicationFolderIn (user, common), user.getChildFile ("QuilloraLoopScout"));
    EXPECT_TRUE (user.getChildFile ("QuilloraLoopScout").isDirectory());

    // A user folder that cannot hold a sub-folder (here: a file in its place).
    const auto unwritable = home.folder().getChildFile ("unwritable");
    // A file can't hold a sub-folder whatever the user's rights, so this fails even when the tests
    // run as root.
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
