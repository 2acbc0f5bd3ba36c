/*
 * Downloads audio with fetchSampleFile() from a loopback server into a temporary home, then checks
 * the files, the requests and the log. A preview lands in "preview" as .ogg and a full-quality
 * file in "hq" as .wav; a file already there is returned without a request. A download that fails
 * or is stopped returns an empty juce::File and leaves nothing on disk. The size limit is set
 * through a free function and would outlast a test, so the tests that change it hold a
 * ScopedStoreLimit.
 */
#include "audio/QlsSampleStore.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

using qls::test::ScriptedReply;

namespace
{
    // The fixed seed makes the bytes repeatable: two calls with the same size agree, and a shorter
    // body is the start of a longer one. Bodies that must be told apart therefore need different
    // sizes.
    std::string audioBytes (size_t size)
    {
        std::string bytes (size, '\0');
        juce::Random random (42);
        for (auto& b : bytes)
            b = (char) random.nextInt (256);
        return bytes;
    }

    // The default of -1 stands for a reply sent whole; the cut-connection test passes the number
    // of bytes after which it breaks off.
    ScriptedReply audioReply (const std::string& body, int cutAfterBytes = -1)
    {
        auto reply = ScriptedReply::text (body, 200, "audio/ogg");
        reply.cutAfterBytes = cutAfterBytes;
        return reply;
    }

    /** A store in a temporary home, a loopback server for the downloads and the log. */
    struct SampleStoreTest : public ::testing::Test
    {
        juce::File store() const { return home.documents().getChildFile ("Quillora/cache/sourceAudio"); }
        juce::File previewFolder() const { return store().getChildFile ("preview"); }
        // Drops the first character of the path before joining it to the base URL, so a path has
        // to start with a slash.
        juce::String url (const std::string& path) const { return server.baseUrl() + juce::String (path).substring (1); }

        /** Every file anywhere under the home folder. */
        juce::Array<juce::File> allFiles() const { return home.folder().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no); }

        static bool bytesEqual (const juce::File& file, const std::string& bytes)
        {
            // A file that cannot be read counts as unequal. The sizes are compared before the
            // contents, so memcmp never runs past either buffer.
            juce::MemoryBlock content;
            return file.loadFileAsData (content) && content.getSize() == bytes.size()
                && std::memcmp (content.getData(), bytes.data(), bytes.size()) == 0;
        }

        // Declared first, so the home folder is set up before the server and the log and goes away
        // after them.
        qls::test::TempHome home;
        qls::test::LoopbackServer server;
        qls::test::CapturingLogger log;
    };
}

//==============================================================================
TEST_F (SampleStoreTest, SecondFetchComesFromTheCacheWithoutARequest)
{
    const auto preview = audioBytes (50000);
    const auto full = audioBytes (70000);
    server.on ("GET", "/audio/loop-7.ogg", audioReply (preview));
    server.on ("GET", "/audio/loop-7.wav", audioReply (full));

    const auto first = fetchSampleFile ("loop-7", false, url ("/audio/loop-7.ogg"));
    EXPECT_EQ (first, previewFolder().getChildFile ("loop-7.ogg"));
    EXPECT_TRUE (bytesEqual (first, preview));
    EXPECT_EQ (log.count ("Loading file from API loop-7"), 1);
    EXPECT_EQ (log.count ("URL                 :  " + url ("/audio/loop-7.ogg")), 2); // the store's line and the request block
    EXPECT_EQ (log.count ("Call Duration       :  "), 2);

    // The same path comes back while the request count stays at one, so this answer cannot have
    // come from the server.
    EXPECT_EQ (fetchSampleFile ("loop-7", false, url ("/audio/loop-7.ogg")), first);
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (log.count ("Getting file from cache loop-7"), 1);

    // Bought after the preview: the full-quality file is fetched into "hq"; the preview stays.
    const auto owned = fetchSampleFile ("loop-7", true, url ("/audio/loop-7.wav"));
    // The quality flag picks both folder and extension, so the cached preview cannot be mistaken
    // for the full file.
    EXPECT_EQ (owned, store().getChildFile ("hq/loop-7.wav"));
    EXPECT_TRUE (bytesEqual (owned, full));
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_EQ (server.requests().size(), 2u);
}

TEST_F (SampleStoreTest, NotFoundGivesNoPathAndNoFile)
{
    // No reply is scripted for this path. The failure has to show as an empty juce::File, with no
    // partial file left anywhere under the home folder.
    const auto result = fetchSampleFile ("gone", false, url ("/audio/gone.ogg"));

    EXPECT_EQ (result, juce::File());
    EXPECT_EQ (log.count ("File load failed for gone"), 1);
    EXPECT_TRUE (allFiles().isEmpty());
}

TEST_F (SampleStoreTest, ACutConnectionLeavesNothingAtTheFinalPathAndTheNextFetchCompletes)
{
    const auto bytes = audioBytes (200000);
    // Replies for one path are used in the order they are added: the first fetch gets 30000 of the
    // 200000 bytes, the second gets them all.
    server.on ("GET", "/audio/cut.ogg", audioReply (bytes, 30000));
    server.on ("GET", "/audio/cut.ogg", audioReply (bytes));

    EXPECT_EQ (fetchSampleFile ("cut", false, url ("/audio/cut.ogg")), juce::File());
    EXPECT_EQ (log.count ("Unexpected Issue getting Audio file (file missing) for cut"), 1);
    // Searches the whole home folder, so a leftover temporary file fails too. The message is
    // evaluated only on failure, when there is a first file to name.
    EXPECT_TRUE (allFiles().isEmpty()) << allFiles()[0].getFullPathName();

    const auto file = fetchSampleFile ("cut", false, url ("/audio/cut.ogg"));
    EXPECT_EQ (file, previewFolder().getChildFile ("cut.ogg"));
    EXPECT_TRUE (bytesEqual (file, bytes));
    EXPECT_EQ (allFiles().size(), 1);
}

TEST_F (SampleStoreTest, AThreadAskedToExitStopsAfterAChunkAndKeepsNothing)
{
    // 4 << 20 is 4194304 bytes, far more than the 8192 allowed at the end of the test, so a copy
    // that ran on would show.
    server.on ("GET", "/audio/big.ogg", audioReply (audioBytes (4 << 20)));

    struct Fetcher : juce::Thread
    {
        explicit Fetcher (juce::String u)
            : juce::Thread ("fetcher"),
              address (std::move (u))
        {
        }

        // The thread signals itself before it starts the fetch, so the outcome does not depend on
        // timing between two threads.
        void run() override
        {
            // As at shut-down: the request to exit comes while the body is on its way.
            signalThreadShouldExit();
            result = fetchSampleFile ("big", false, address);
            done = true;
        }

        juce::String address;
        // Starts as something other than an empty juce::File, so the comparison after the run
        // proves that the fetch set it.
        juce::File result { "/not-set" };
        std::atomic<bool> done { false };
    } fetcher (url ("/audio/big.ogg"));

    fetcher.startThread();
    ASSERT_TRUE (fetcher.waitForThreadToExit (20000));
    ASSERT_TRUE (fetcher.done);

    EXPECT_EQ (fetcher.result, juce::File());
    EXPECT_FALSE (previewFolder().getChildFile ("big.ogg").exists());
    EXPECT_TRUE (allFiles().isEmpty());

    // The request's log block tells how much came in before the copy stopped.
    const auto lines = log.lines();
    // Stays at -1 if the log has no such line, which fails the check for more than zero. Otherwise
    // it is the number that follows the first colon and two spaces in that line.
    juce::int64 written = -1;
    for (const auto& line : lines)
        if (line.contains (" bytes of audio written"))
            written = line.fromFirstOccurrenceOf (":  ", false, false).getLargeIntValue();
    EXPECT_GT (written, 0);
    EXPECT_LE (written, 8192);
}

TEST_F (SampleStoreTest, HostileLoopIdsStayInsideTheStore)
{
    const char* const ids[] = { "../../../../escape", "..", "/tmp/absolute", "a\\..\\..\\b", "ctl\x01\x1f", "" };

    for (const auto* id : ids)
    {
        SCOPED_TRACE (id);
        // Hashing the id gives a plain numeric path, so the separators and control characters in
        // the ids reach the store but not the URL.
        const std::string path = "/audio/" + std::to_string (std::hash<std::string>() (id));
        server.on ("GET", path, audioReply ("data"));

        const auto file = fetchSampleFile (id, false, url (path));
        // An odd id is not refused: it must still give a file, directly inside the preview folder.
        ASSERT_NE (file, juce::File());
        EXPECT_EQ (file.getParentDirectory(), previewFolder());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (file.getFileExtension(), ".ogg");
    }

    for (const auto& f : allFiles())
        EXPECT_TRUE (f.isAChildOf (previewFolder())) << f.getFullPathName();

    // Checked separately because allFiles() looks only under the temporary home, and this path
    // lies outside it.
    EXPECT_FALSE (juce::File ("/tmp/absolute.ogg").exists());
}

TEST_F (SampleStoreTest, LoopIdsThatReduceToOneNameKeepFilesOfTheirOwn)
{
    // In each group the ids reduce alike (separators, reserved characters, what is trimmed, the
    // part after a dot); safe ids keep the name they always had.
    const std::vector<std::vector<const char*>> groups = {
        { "a/b", "a_b", "a:b", "a\\b" },
        { "loop", "loop.", ".loop", "loop " },
        { "loop.1", "loop.2" },
    };

    // Runs on across the groups, so each id gets its own path and its own body size: 1001 bytes
    // for the first, 1002 for the second. An id served from another's file would fail the byte
    // comparison.
    int served = 0;
    for (const auto& group : groups)
    {
        // Starts empty for each group, since only ids within a group reduce to the same name.
        std::vector<juce::File> files;

        for (const auto* id : group)
        {
            SCOPED_TRACE (id);
            const auto path = "/audio/" + std::to_string (++served);
            const auto bytes = audioBytes (1000 + (size_t) served);
            server.on ("GET", path, audioReply (bytes));

            const auto file = fetchSampleFile (id, false, url (path));
            ASSERT_NE (file, juce::File());
            EXPECT_TRUE (bytesEqual (file, bytes)) << "the loop plays its own audio";
            EXPECT_EQ (file.getParentDirectory(), previewFolder());

            for (const auto& other : files)
                EXPECT_NE (file.getFullPathName(), other.getFullPathName());

            files.push_back (file);
        }
    }

    // Ten ids in all, so ten requests; a wrong cache hit would leave the count short.
    EXPECT_EQ (server.requests().size(), (size_t) served) << "no id was served from another's file";

    // Names of safe ids are unchanged, so files cached before stay valid.
    EXPECT_EQ (sampleStoreFile ("a_b", false), previewFolder().getChildFile ("a_b.ogg"));
    EXPECT_EQ (sampleStoreFile ("loop", true), store().getChildFile ("hq/loop.wav"));
    EXPECT_EQ (sampleStoreFile ("9f86d081-884c-4d63", true), store().getChildFile ("hq/9f86d081-884c-4d63.wav"));
}

//==============================================================================
namespace
{
    /** The store's limit for one test, and back to the default after it. */
    struct ScopedStoreLimit
    {
        explicit ScopedStoreLimit (juce::int64 bytes) { setSampleStoreLimit (bytes); }
        // Runs even when a failed ASSERT leaves the test early, so the limit does not leak into
        // later tests. The cast comes first so that the multiplication is done in 64 bits.
        ~ScopedStoreLimit() { setSampleStoreLimit ((juce::int64) defaultSampleStoreLimitMB * 1024 * 1024); }
    };
}

TEST_F (SampleStoreTest, AFetchPastTheLimitRemovesTheLeastRecentlyUsedFilesButNotOnesInUse)
{
    // Six loops of 40 kB fetched in turn under a 160 kB limit; the older ones are made look
    // used long ago, one of them an hour ago (used most recently of those), one being read.
    const ScopedStoreLimit unlimited (0);
    // One reference time for all files: old-0 is dated 10 hours back, old-1 9 hours, and so on to
    // old-4 at 6 hours. That fixes the order of removal without any waiting.
    const auto now = juce::Time::getCurrentTime();
    std::vector<juce::File> files;

    for (int i = 0; i < 5; ++i)
    {
        const auto path = "/audio/old-" + std::to_string (i) + ".ogg";
        server.on ("GET", path, audioReply (audioBytes (40000)));
        files.push_back (fetchSampleFile ("old-" + juce::String (i), false, url (path)));
        ASSERT_TRUE (files.back().existsAsFile());
        ASSERT_TRUE (files.back().setLastModificationTime (now - juce::RelativeTime::hours (10 - i)));
    }

    // A cache hit renews the oldest; old-1 is being read by a preview.
    ASSERT_EQ (fetchSampleFile ("old-0", false, url ("/audio/old-0.ogg")), files[0]);
    // Has to be a named object: it marks the file as in use until the end of the test, while a
    // temporary would be gone at once.
    const SampleFileInUse reading (files[1]);

    // Five files of 40 kB already lie over the limit; the sixth fetch trims.
    setSampleStoreLimit (160000);
    server.on ("GET", "/audio/new.ogg", audioReply (audioBytes (40000)));
    const auto fresh = fetchSampleFile ("new", false, url ("/audio/new.ogg"));
    ASSERT_TRUE (fresh.existsAsFile());

    // Six files make 240000 bytes against a limit of 160000, so two must go. old-0 was renewed by
    // the cache hit and old-1 is in use, which leaves old-2 (8 hours) and old-3 (7 hours) as the
    // oldest free ones. The remaining 160000 bytes just fit, so old-4 stays.
    EXPECT_TRUE (files[0].existsAsFile()) << "used just now";
    EXPECT_TRUE (files[1].existsAsFile()) << "in use";
    EXPECT_FALSE (files[2].exists()) << "the least recently used";
    EXPECT_FALSE (files[3].exists());
    EXPECT_TRUE (files[4].existsAsFile()) << "the store fits once the two oldest free files are gone";

    juce::int64 total = 0;
    for (const auto& f : store().findChildFiles (juce::File::findFiles, true))
        total += f.getSize();
    EXPECT_LE (total, 160000);
    // One line for the whole trim, not one for each file removed.
    EXPECT_EQ (log.count ("Sample store trimmed"), 1);
}

TEST_F (SampleStoreTest, NoLimitKeepsEverything)
{
    const ScopedStoreLimit limit (0);
    for (int i = 0; i < 3; ++i)
    {
        const auto path = "/audio/k-" + std::to_string (i) + ".ogg";
        server.on ("GET", path, audioReply (audioBytes (1000)));
        const auto file = fetchSampleFile ("k-" + juce::String (i), false, url (path));
        // Dated far back, so these files would be the first to go if a limit of 0 were taken as
        // zero bytes rather than as no limit.
        ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30)));
    }
    // Calls the trim directly as well, so the result does not rest only on what the fetches did.
    EXPECT_EQ (trimSampleStore (0, juce::Time::getCurrentTime()).files, 0);
    EXPECT_EQ (store().findChildFiles (juce::File::findFiles, true).size(), 3);
}
