// Drag-out files made ahead of a drag: served to the drag at once when ready, joined by a drag
// while they are being made (one preparation per file), stopped by a list, tempo or shift change
// without leaving a file, and never made for a user who may not drag the loop out.

#include "matching/QlsSpeculativeDragOut.h"
#include "service/QlsMatch.h"
#include "support/AudioMeasure.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    constexpr double loopRate = 44100.0;
    constexpr double loopBpm = 90.0;

    /** One bar of a sine at 90 bpm as the bytes of a 16-bit WAV file. */
    std::string loopWavBytes()
    {
        // Four beats at 90 bpm: 44100 * 60 / 90 * 4 = 117600 samples, about 2.67 s.
        const auto audio = makeSine (2, (int) (loopRate * 60.0 / loopBpm * 4.0), loopRate, 440.0, 0.5f);
        juce::MemoryBlock bytes;
        {
            // The writer owns the stream. Destroying both completes the WAV header and trims the
            // block to its real size, so the bytes may be read only after this scope.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), loopRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    // What the drag's callback was given. Calls are counted, not flagged, so that a file delivered
    // twice shows up.
    struct Outcome
    {
        int calls = 0;
        juce::File file;
        bool ok = false;
    };

    /** The engine on its own pool, a loopback server with the loops' audio, a temporary home (the
        sample store) and a host whose tempo and rate the test sets. */
    struct AheadRig
    {
        TempHome home;
        CapturingLogger log;
        LoopbackServer server;
        // The folder lies in the temporary home, so `home` must be declared before this. The
        // engine gets a copy through the lambda given to `dragOut`, so a test changes the host by
        // assigning these fields; no call tells the engine about it.
        QlsSpeculativeDragOut::Host host { home.folder().getChildFile ("dragged"), 120.0, 48000.0, true };
        QuilloraUserData subscriber;
        // Only the addresses matter, and they must differ; the values are not used.
        const int list = 0, otherList = 0; // their addresses name two result lists
        std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
        QlsAsync pool;
        std::unique_ptr<QlsSpeculativeDragOut> dragOut = std::make_unique<QlsSpeculativeDragOut> (pool, [this]
            { return host; });

        AheadRig()
        {
            subscriber.isGuest = false;
            subscriber.subscription = QuilloraUserData::active;
        }

        // The engine was built on the pool, so it goes first, then the pool. Messages already
        // posted are run last, while the members they may refer to still exist.
        ~AheadRig()
        {
            dragOut.reset();
            pool.shutdown();
            drainMessageLoop();
        }

        /** An owned loop whose audio the server sends after `delayMs`. */
        std::unique_ptr<QlsMatch> loop (const juce::String& id, int delayMs = 0)
        {
            // The script must be on the server before any job asks for the address. The delay is
            // what keeps a job in its download long enough for a test to act on it.
            ScriptedReply reply;
            reply.body = loopWavBytes();
            reply.contentType = "audio/wav";
            reply.delayMs = delayMs;
            server.on ("GET", ("/audio/" + id + ".wav").toStdString(), reply);

            auto match = std::make_unique<QlsMatch>();
            match->loopId = id;
            match->trackTitle = "Velvet Keys.wav";
            match->bpm = loopBpm;
            match->owned = true;
            // Together with the host's 120 bpm this decides the file's name, see fileOf().
            match->currentShift = 2.0;
            match->audioUrl = server.baseUrl() + "audio/" + id + ".wav";
            return match;
        }

        // Asks for the file at the host's tempo of this moment. Returns 0 if the callback already
        // ran inside the call, otherwise a ticket for a file that comes later.
        juce::uint64 drag (const QlsMatch& match)
        {
            // The callback holds its own reference to the outcome, so it has somewhere valid to
            // write even if it runs late.
            return dragOut->prepareForDrag (match, host.bpm, [o = outcome] (const juce::File& file, bool ok)
                {
                    ++o->calls;
                    o->file = file;
                    o->ok = ok; });
        }

        int downloads (const juce::String& id) const { return (int) server.requestsTo (("/audio/" + id + ".wav").toStdString()).size(); }

        // Once the server has the request, the job is certainly running, and the scripted delay
        // holds it there.
        bool waitForDownload (const juce::String& id)
        {
            return runMessageLoopUntil ([&]
                { return downloads (id) >= 1; });
        }

        /** Until no job is left, in the pool or on the engine's books. */
        bool waitForIdle()
        {
            // An empty pool alone is not enough: the engine may still have a request to start, as
            // when a drag waits for a stopped job to end before its own is queued.
            const auto idle = runMessageLoopUntil ([&]
                { return pool.getNumJobs() == 0 && dragOut->getNumJobs() == 0 && dragOut->getNumQueued() == 0; },
                20000);
            // Delivers what the last jobs posted, so that callers see the final files, log and
            // outcome.
            drainMessageLoop();
            return idle;
        }

        juce::File fileOf (const juce::String& id, const char* name = "Velvet Keys_120_200.wav") const
        {
            // One folder per loop. The default name is the title without its extension, then the
            // host tempo 120, then 200 for the shift of 2.0.
            return host.folder.getChildFile (id).getChildFile (name);
        }

        /** Every file in the drag-out folder, hidden temporary ones included. */
        juce::StringArray filesMade() const
        {
            juce::StringArray names;
            for (const auto& file : host.folder.findChildFiles (juce::File::findFiles, true))
                names.add (file.getRelativePathFrom (host.folder));
            return names;
        }

        /** Index of the first log line from `from` on that contains `fragment`, or -1. */
        int lineOf (const juce::String& fragment, int from = 0) const
        {
            // One copy of the log is searched, so lines added meanwhile cannot shift the index.
            // Passing an earlier result plus one finds the next occurrence.
            const auto lines = log.lines();
            for (int i = from; i < lines.size(); ++i)
                if (lines[i].contains (fragment))
                    return i;
            return -1;
        }
    };
}

//==============================================================================
TEST (SpeculativeDragOut, AFileMadeAheadIsHandedToTheDragWithoutANewJob)
{
    AheadRig rig;
    const auto match = rig.loop ("L1");

    ASSERT_TRUE (rig.dragOut->prepareAhead (*match, rig.subscriber, &rig.list));
    ASSERT_TRUE (rig.waitForIdle());
    EXPECT_EQ (rig.log.count ("QlsSpeculativeDragOut: made ahead L1/Velvet Keys_120_200.wav"), 1);
    ASSERT_TRUE (rig.fileOf ("L1").existsAsFile());

    const auto ticket = rig.drag (*match);
    EXPECT_EQ (ticket, 0u) << "handed over inside the call";
    // Checked without pumping the message loop, so the callback can only have run inside drag().
    EXPECT_EQ (rig.outcome->calls, 1);
    EXPECT_TRUE (rig.outcome->ok);
    EXPECT_EQ (rig.outcome->file, rig.fileOf ("L1"));
    EXPECT_EQ (rig.dragOut->getNumJobs(), 0);
    // This one line comes from prepareAhead(); a drag that prepared the file again would make it
    // two.
    EXPECT_EQ (rig.log.count ("Async task added: Stretch L1"), 1);
    EXPECT_EQ (rig.downloads ("L1"), 1);
    EXPECT_EQ (rig.filesMade(), juce::StringArray ("L1/Velvet Keys_120_200.wav"));
}

// A file made ahead and removed from the folder before the job's end is heard of (the user
// cleared the folder) is made again for the drag, not handed over as a name with nothing there.
TEST (SpeculativeDragOut, AFileRemovedRightAfterItWasMadeAheadIsMadeAgainForTheDrag)
{
    AheadRig rig;
    const auto match = rig.loop ("L1");

    ASSERT_TRUE (rig.dragOut->prepareAhead (*match, rig.subscriber, &rig.list));
    // The completion arrives before the job's end, which is posted once the pool has let it go.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.log.count ("QlsSpeculativeDragOut: made ahead L1/Velvet Keys_120_200.wav") == 1; },
        20000));
    const auto stillBooked = rig.dragOut->getNumJobs() == 1;
    ASSERT_TRUE (rig.fileOf ("L1").deleteFile());

    const auto ticket = rig.drag (*match);
    if (stillBooked)
    {
        EXPECT_NE (ticket, 0u) << "not handed over inside the call: the file is gone";
    }
    ASSERT_TRUE (rig.waitForIdle());
    EXPECT_EQ (rig.outcome->calls, 1);
    EXPECT_TRUE (rig.outcome->ok);
    EXPECT_EQ (rig.outcome->file, rig.fileOf ("L1"));
    EXPECT_TRUE (rig.fileOf ("L1").existsAsFile()) << "handed over a file that is not there";
}

//==============================================================================
TEST (SpeculativeDragOut, AListTempoOrShiftChangeStopsTheWorkAndLeavesNoFile)
{
    // `change` is applied while the loop is downloading; `reason` is the text the engine must log
    // in brackets for that change.
    struct Case
    {
        const char* name;
        std::function<void (AheadRig&, QlsMatch&)> change;
        const char* reason;
    };

    const Case cases[] = {
        { "list changed", [] (AheadRig& r, QlsMatch&)
            { r.dragOut->listChanged (&r.list); },
            "its list changed" },
        { "host tempo changed", [] (AheadRig& r, QlsMatch&)
            { r.host.bpm = 100.0; }, // the timer notices
            "the host's tempo or rate changed" },
        { "host rate changed", [] (AheadRig& r, QlsMatch&)
            { r.host.sampleRate = 44100.0; },
            "the host's tempo or rate changed" },
        { "shift changed", [] (AheadRig& r, QlsMatch& m)
            {
                // The new shift is set first, so the engine is told about a match that already
                // carries it.
                m.currentShift = -1.0;
                r.dragOut->shiftChanged (m); },
            "the shift changed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AheadRig rig;
        // The 1.5 s delay keeps the audio from arriving before the change is made, so each case
        // stops a job in mid-download.
        const auto match = rig.loop ("L1", 1500);

        ASSERT_TRUE (rig.dragOut->prepareAhead (*match, rig.subscriber, &rig.list));
        ASSERT_TRUE (rig.waitForDownload ("L1"));

        // Another list's change leaves the work alone.
        rig.dragOut->listChanged (&rig.otherList);
        // Must hold before the real change, or the stop checked below could have been caused by
        // the other list.
        EXPECT_EQ (rig.dragOut->getNumAheadJobs(), 1);

        c.change (rig, *match);
        ASSERT_TRUE (rig.waitForIdle());

        EXPECT_EQ (rig.log.count (juce::String ("QlsSpeculativeDragOut: stop L1/Velvet Keys_120_200.wav (") + c.reason + ")"), 1);
        // No completion line: the job was really cut short, not run to its end with its file
        // deleted afterwards.
        EXPECT_EQ (rig.log.count ("StretchPoolJob::runJob() complete"), 0);
        EXPECT_TRUE (rig.filesMade().isEmpty()) << rig.filesMade().joinIntoString (", ");
    }
}

//==============================================================================
// The subtle part: a drag for the file being made must not start a second preparation of it. It
// joins a running job; it waits for one asked to stop and only then starts another; and what it
// holds, cancellations leave alone.
TEST (SpeculativeDragOut, ADragMeetingTheWorkOnItsFileNeverRunsASecondPreparationBesideIt)
{
    // `beforeDrag` runs while the first job is downloading, `afterDrag` once the drag has asked
    // for the file.
    struct Case
    {
        const char* name;
        std::function<void (AheadRig&)> beforeDrag, afterDrag;
        int preparations; // jobs made for the file in all, one after the other
    };

    const auto none = [] (AheadRig&) {};
    // In the first two rows the drag takes over the running job: one job added, one completed. In
    // the third the list change has already asked that job to stop, so it aborts and another
    // follows for the drag: two added, still one completed.
    const Case cases[] = {
        { "running", none, none, 1 },
        { "running, then the tempo changes while the drag holds it", none, [] (AheadRig& r)
            { r.host.bpm = 100.0; },
            1 },
        { "asked to stop just before the drag", [] (AheadRig& r)
            { r.dragOut->listChanged (&r.list); },
            none,
            2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AheadRig rig;
        const auto match = rig.loop ("L1", 800);

        ASSERT_TRUE (rig.dragOut->prepareAhead (*match, rig.subscriber, &rig.list));
        ASSERT_TRUE (rig.waitForDownload ("L1"));
        c.beforeDrag (rig);

        const auto ticket = rig.drag (*match);
        // The file is not ready yet, so the drag gets a ticket and the callback comes later.
        EXPECT_NE (ticket, 0u);
        EXPECT_EQ (rig.log.count ("Async task added: Stretch L1"), 1) << "no second job while the first is in the pool";
        // Holds in the third row too: the stopping job is still on the books, and the drag's own
        // has not been started.
        EXPECT_EQ (rig.dragOut->getNumJobs(), 1);
        c.afterDrag (rig);

        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return rig.outcome->calls == 1; },
            20000));
        EXPECT_TRUE (rig.outcome->ok);
        // Still the 120 bpm file, even where the host has since moved to 100: the drag named its
        // tempo when it asked.
        EXPECT_EQ (rig.outcome->file, rig.fileOf ("L1"));
        ASSERT_TRUE (rig.waitForIdle());

        // The wait above ended at the first call; after idling, a second one would show here.
        EXPECT_EQ (rig.outcome->calls, 1);
        EXPECT_EQ (rig.log.count ("Async task added: Stretch L1"), c.preparations);
        // An aborted run logs no completion, so this is one whether one or two jobs were made.
        EXPECT_EQ (rig.log.count ("StretchPoolJob::runJob() complete"), 1);
        EXPECT_EQ (rig.filesMade(), juce::StringArray ("L1/Velvet Keys_120_200.wav"));

        if (c.preparations == 2)
        {
            // The second job was queued only once the first had ended.
            const auto firstEnded = rig.lineOf ("StretchPoolJob::runJob() abort");
            // The inner search finds the first job's line, and the outer one starts just after it.
            const auto second = rig.lineOf ("Async task added: Stretch L1", rig.lineOf ("Async task added: Stretch L1") + 1);
            // Without this, a missing abort line would give -1 and pass the comparison below.
            ASSERT_GE (firstEnded, 0);
            EXPECT_LT (firstEnded, second);
        }
    }
}

//==============================================================================
TEST (SpeculativeDragOut, ANewerRequestReplacesTheOldestAndNoMoreThanTwoRun)
{
    AheadRig rig;
    // Each download takes a second, so none can finish before the third request is made and the
    // limit is really reached.
    const auto first = rig.loop ("L1", 1000);
    const auto second = rig.loop ("L2", 1000);
    const auto third = rig.loop ("L3", 1000);

    for (const auto* match : { first.get(), second.get(), third.get() })
        ASSERT_TRUE (rig.dragOut->prepareAhead (*match, rig.subscriber, &rig.list));

    // A bound, not an exact count, as the newest request may still be queued while the oldest is
    // stopping.
    EXPECT_LE (rig.dragOut->getNumAheadJobs(), QlsSpeculativeDragOut::maxAhead);
    int most = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            // Sampled at every poll, so the highest number of jobs seen along the way is kept.
            // That is why waitForIdle() is not used here, though the end condition is the same.
            most = juce::jmax (most, rig.pool.getNumJobs());
            return rig.pool.getNumJobs() == 0 && rig.dragOut->getNumJobs() == 0 && rig.dragOut->getNumQueued() == 0; },
        20000));
    drainMessageLoop();

    EXPECT_LE (most, QlsSpeculativeDragOut::maxAhead);
    // L1 was asked for first, so it is the one to give way; L2 and L3 then both get their files.
    EXPECT_EQ (rig.log.count ("L1/Velvet Keys_120_200.wav (replaced by a newer request)"), 1);
    EXPECT_EQ (rig.filesMade(), juce::StringArray ({ "L2/Velvet Keys_120_200.wav", "L3/Velvet Keys_120_200.wav" }));
}

//==============================================================================
TEST (SpeculativeDragOut, GuestsAndLoopsNotOwnedGetNothing)
{
    struct Case
    {
        const char* name;
        bool guest;
        int subscription;
        bool owned;
    };

    // The first row shows that neither an owned loop nor an active subscription helps a guest, the
    // third that a subscription does not stand in for owning the loop. The other tests'
    // subscriber, with an owned loop, is accepted.
    const Case cases[] = {
        { "guest, owned flag set", true, QuilloraUserData::active, true },
        { "guest", true, QuilloraUserData::none, false },
        { "subscriber, not bought", false, QuilloraUserData::active, false },
        { "lapsed subscriber, not bought", false, QuilloraUserData::canceled, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AheadRig rig;
        auto match = rig.loop ("L1");
        // The rig's loops are owned by default, so the flag has to be overwritten.
        match->owned = c.owned;
        QuilloraUserData user;
        user.isGuest = c.guest;
        user.subscription = c.subscription;

        EXPECT_FALSE (rig.dragOut->prepareAhead (*match, user, &rig.list));
        EXPECT_EQ (rig.dragOut->getNumJobs() + rig.dragOut->getNumQueued(), 0);
        // Runs anything the refused call might have posted, so the checks below would catch work
        // started late.
        drainMessageLoop();
        EXPECT_EQ (rig.pool.getNumJobs(), 0);
        EXPECT_TRUE (rig.server.requests().empty());
        EXPECT_TRUE (rig.filesMade().isEmpty());
    }
}
