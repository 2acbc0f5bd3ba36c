/*
 * Runs the preview prefetcher against a loopback HTTP server and a temporary home, and judges it
 * by the paths the server was asked for and the files found in the sample store. Both tests build
 * a list of matches with the rig, hand its first loops to a prefetcher that lives in an inner
 * block, and pump the message loop while the pool works. The end of that block destroys the
 * prefetcher: in the first test once the pool is empty, in the second while a request still waits
 * for its reply.
 */
#include "audio/QlsSampleStore.h"
#include "matching/QlsPreviewPrefetch.h"
#include "service/QlsMatch.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    struct PrefetchRig
    {
        /** Every loop's address answers at once, but `slowId`'s, which answers after 20 s. */
        explicit PrefetchRig (const char* slowId = "")
        {
            for (const auto* id : { "a", "b", "c", "d", "e", "f" })
            {
                auto reply = ScriptedReply::text (std::string (4000, id[0]), 200, "audio/ogg");
                reply.delayMs = std::string (id) == slowId ? 20000 : 0;
                server.on ("GET", std::string ("/audio/") + id, reply);
            }
        }

        std::unique_ptr<QlsMatch> match (const char* id, bool owned = false)
        {
            auto m = std::make_unique<QlsMatch>();
            m->loopId = id;
            m->owned = owned;
            m->audioUrl = server.baseUrl() + "audio/" + id;
            return m;
        }

        // Gives up after 10 s, half the slow reply's 20 s, so a request that was not cancelled
        // makes this false instead of quietly running to its end.
        bool waitForPool()
        {
            return runMessageLoopUntil ([this]
                { return pool.getNumJobs() == 0; },
                10000);
        }

        juce::StringArray requested() const
        {
            juce::StringArray paths;
            for (const auto& r : server.requests())
                paths.add (r.path);
            return paths;
        }

        // Destroyed in reverse order: the pool goes first, while the server and the home its jobs
        // use still exist.
        TempHome home;
        LoopbackServer server;
        QlsAsync pool;
    };
}

TEST (PreviewPrefetch, FetchesTheLoopsOfTheFirstRowsOnceEachAsTheirPreviewsWould)
{
    PrefetchRig rig;
    std::vector<std::unique_ptr<QlsMatch>> matches;
    matches.push_back (rig.match ("a"));
    matches.push_back (rig.match ("b", true)); // owned: the file its preview plays
    matches.push_back (rig.match ("a"));       // the same loop in another key
    matches.push_back (rig.match ("c"));
    matches.push_back (rig.match ("d"));
    matches.push_back (rig.match ("e")); // below the first screenful
    matches.push_back (rig.match ("f"));

    // Already in the store: not asked for again.
    ASSERT_TRUE (sampleStoreFile ("c", false).replaceWithText ("stored"));

    {
        // The wait is inside the block because destroying the prefetcher stops whatever it has not
        // yet fetched.
        const QlsPreviewPrefetch prefetch (rig.pool, QlsPreviewPrefetch::firstLoops (matches, QlsPreviewPrefetch::rowsAhead));
        ASSERT_TRUE (rig.waitForPool());
    }

    // Seven rows give three requests: the second "a" is a repeat, "c" is already stored, "e" and
    // "f" are too far down.
    EXPECT_EQ (rig.requested().joinIntoString (" "), "/audio/a /audio/b /audio/d");
    EXPECT_TRUE (sampleStoreFile ("a", false).existsAsFile());
    EXPECT_TRUE (sampleStoreFile ("b", true).existsAsFile());
    EXPECT_FALSE (sampleStoreFile ("b", false).existsAsFile());
    // The server's reply would be 4000 letters, so this text shows the stored file was not
    // overwritten.
    EXPECT_EQ (sampleStoreFile ("c", false).loadFileAsString(), "stored");
    EXPECT_FALSE (sampleStoreFile ("e", false).existsAsFile());

    // The preview's own fetch now finds the loop stored.
    EXPECT_EQ (fetchSampleFile ("a", false, matches[0]->audioUrl), sampleStoreFile ("a", false));
    EXPECT_EQ (rig.server.requests().size(), 3u);
}

TEST (PreviewPrefetch, AListThatChangesStopsItsFetchingAtOnceAndLeavesNoFile)
{
    PrefetchRig rig ("a");
    std::vector<std::unique_ptr<QlsMatch>> matches;
    for (const auto* id : { "a", "b", "c" })
        matches.push_back (rig.match (id));

    const auto started = juce::Time::getMillisecondCounter();
    {
        const QlsPreviewPrefetch prefetch (rig.pool, QlsPreviewPrefetch::firstLoops (matches, QlsPreviewPrefetch::rowsAhead));
        // Leaves the block only once "a" is in flight, so the destructor meets a waiting request.
        ASSERT_TRUE (runMessageLoopUntil ([&rig]
            { return rig.server.requests().size() == 1; }));
    }
    ASSERT_TRUE (rig.waitForPool());
    // The reply takes 20 s, so finishing within 10 s means it was not waited for. Unsigned
    // subtraction stays right if the counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "the waiting request was not cancelled";

    EXPECT_EQ (rig.requested().joinIntoString (" "), "/audio/a") << "no request after the list changed";
    juce::Array<juce::File> stored;
    // Lists the whole store folder, so a partial file under another name would count too.
    sampleStoreFile ("a", false).getParentDirectory().findChildFiles (stored, juce::File::findFiles, false);
    EXPECT_TRUE (stored.isEmpty()) << stored[0].getFileName();
}
