#include "audio/QlsTimeStretcher.h"
#include "core/QlsAlerts.h"
#include "core/QlsFolders.h"
#include "matching/QlsDragPrep.h"
#include "plugin/QlsProcessor.h"
#include "service/ApiRig.h"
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
    constexpr int loopLength = (int) (loopRate * 60.0 / loopBpm * 4.0); // one bar

    /** A one-bar loop of a sine (440 Hz unless told) as the bytes of a 16-bit WAV file. */
    std::string loopWavBytes (double frequency = 440.0)
    {
        const auto audio = makeSine (2, loopLength, loopRate, frequency, 0.5f);
        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), loopRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    ScriptedReply wavReply (int delayMs = 0, double frequency = 440.0)
    {
        ScriptedReply reply;
        reply.body = loopWavBytes (frequency);
        reply.contentType = "audio/wav";
        reply.delayMs = delayMs;
        return reply;
    }

    /** What the completion of one drag saw. */
    struct Outcome
    {
        int calls = 0;
        juce::File file;
        bool ok = false;
    };

    struct ReadBack
    {
        double sampleRate = 0.0;
        juce::int64 length = 0;
        double acidTempo = 0.0;
        juce::AudioBuffer<float> audio;
    };

    ReadBack readWav (const juce::File& file)
    {
        ReadBack result;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return result;

        result.sampleRate = reader->sampleRate;
        result.length = reader->lengthInSamples;
        result.acidTempo = reader->metadataValues.getValue ("acid tempo", "0").getDoubleValue();
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return result;
    }

    /** A pool, a loopback server with the loop's audio, a temporary home (the sample store's
        cache) and the drag-out folder inside it. */
    struct DragRig
    {
        TempHome home;
        CapturingLogger log;
        LoopbackServer server;
        juce::File folder = home.folder().getChildFile ("dragged");
        QlsMatch match;
        std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
        QlsAsync pool; // stopped first: its jobs use everything above

        DragRig()
        {
            match.loopId = "L1";
            match.trackTitle = "Velvet Keys.wav";
            match.bpm = loopBpm;
            match.owned = true;
            match.currentShift = 2.0;
            match.audioUrl = server.baseUrl() + "audio/L1.wav";
        }

        ~DragRig()
        {
            pool.shutdown();
            drainMessageLoop();
        }

        QlsAsyncJobHandle start (double hostBpm = 120.0, double hostRate = 48000.0)
        {
            return QlsDragPrep::startAsyncStretch (pool, folder, match, hostBpm, hostRate, true, [o = outcome] (const juce::File& file, bool ok)
                {
                    ++o->calls;
                    o->file = file;
                    o->ok = ok; });
        }

        bool waitForCompletion (int calls = 1)
        {
            return runMessageLoopUntil ([&]
                { return outcome->calls >= calls; },
                20000);
        }

        bool waitForIdle()
        {
            const auto idle = runMessageLoopUntil ([&]
                { return pool.getNumJobs() == 0; },
                20000);
            drainMessageLoop();
            return idle;
        }

        int downloads() const { return (int) server.requestsTo ("/audio/L1.wav").size(); }

        /** The loop's own sub-folder of the drag-out folder. */
        juce::File loopFolder() const { return folder.getChildFile (match.loopId); }

        /** Every file anywhere in the drag-out folder. */
        int filesMade() const { return folder.findChildFiles (juce::File::findFiles, true).size(); }
    };
}

//==============================================================================
// The first drag queues a job that downloads, stretches and writes the file; the second finds the
// file and hands it over at once, before the call returns.
TEST (DragPrep, FirstDragPreparesTheFileSecondIsServedAtOnce)
{
    DragRig rig;
    rig.server.on ("GET", "/audio/L1.wav", wavReply());

    const auto first = rig.start();
    EXPECT_EQ (first.name, "Stretch L1");
    EXPECT_NE (first.job, nullptr);
    ASSERT_TRUE (rig.waitForCompletion());

    const auto expected = rig.loopFolder().getChildFile ("Velvet Keys_120_200.wav");
    EXPECT_TRUE (rig.outcome->ok);
    EXPECT_EQ (rig.outcome->file, expected);
    EXPECT_EQ (rig.log.count ("StretchPoolJob::runJob() complete"), 1);

    // At the host's rate, one bar at 120 bpm, carrying the tempo, two semitones up.
    const auto wav = readWav (expected);
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_EQ (wav.length, 96000);
    EXPECT_EQ (wav.acidTempo, 120.0);
    EXPECT_NEAR (zeroCrossingFrequency (wav.audio, 0, 48000.0), 440.0 * std::pow (2.0, 2.0 / 12.0), 440.0 * 0.01);

    const auto second = rig.start();
    EXPECT_EQ (rig.outcome->calls, 2);
    EXPECT_TRUE (rig.outcome->ok);
    EXPECT_EQ (rig.outcome->file, expected);
    EXPECT_EQ (second.name, "Empty Task");
    EXPECT_EQ (second.job, nullptr);
    EXPECT_EQ (rig.log.count ("QlsDragPrep::startAsyncStretch queueing new job for: L1"), 1);
    EXPECT_EQ (rig.downloads(), 1);

    // Another transposition is another file; the first one stays.
    rig.match.currentShift = -3.0;
    rig.start();
    ASSERT_TRUE (rig.waitForCompletion (3));
    EXPECT_EQ (rig.outcome->file.getFileName(), "Velvet Keys_120_-300.wav");
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_EQ (rig.downloads(), 1); // the loop came from the sample store's cache
}

TEST (DragPrep, AnEmptyFileIsRedone)
{
    DragRig rig;
    rig.server.on ("GET", "/audio/L1.wav", wavReply());
    ASSERT_TRUE (rig.loopFolder().createDirectory());
    const auto target = rig.loopFolder().getChildFile ("Velvet Keys_70_200.wav");
    ASSERT_TRUE (target.create());

    // Host at 140 and a 90 bpm loop: halved to 70.
    const auto handle = rig.start (140.0, 44100.0);
    EXPECT_NE (handle.job, nullptr);
    EXPECT_EQ (rig.log.count ("QlsDragPrep::startAsyncStretch - target file exists but it's empty, redoing stretch..."), 1);
    ASSERT_TRUE (rig.waitForCompletion());

    EXPECT_TRUE (rig.outcome->ok);
    EXPECT_EQ (rig.outcome->file, target);
    const auto wav = readWav (target);
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.length, stretchedLength (loopLength, loopBpm, 70.0));
    EXPECT_EQ (wav.acidTempo, 70.0);
    EXPECT_EQ (rig.filesMade(), 1);
}

// Two loops whose titles give one file name: each drag hands the host its own loop's audio, under
// the title's name, and a later drag of either is served from its own file.
TEST (DragPrep, LoopsWithOneTitleGetFilesOfTheirOwn)
{
    DragRig rig;
    rig.server.on ("GET", "/audio/L1.wav", wavReply (0, 440.0));
    rig.server.on ("GET", "/audio/L2.wav", wavReply (0, 660.0));

    struct Loop
    {
        const char* id;
        const char* title;
        double frequency;
    };

    const Loop loops[] = { { "L1", "Velvet Keys.wav", 440.0 }, { "L2", "Velvet Keys.ogg", 660.0 } };
    rig.match.currentShift = 0.0;
    juce::Array<juce::File> files;

    for (const auto& loop : loops)
    {
        SCOPED_TRACE (loop.id);
        rig.match.loopId = loop.id;
        rig.match.trackTitle = loop.title;
        rig.match.audioUrl = rig.server.baseUrl() + "audio/" + loop.id + ".wav";
        const auto calls = rig.outcome->calls;

        EXPECT_NE (rig.start().job, nullptr) << "a job of its own, not the other loop's file";
        ASSERT_TRUE (rig.waitForCompletion (calls + 1));
        ASSERT_TRUE (rig.outcome->ok);

        EXPECT_EQ (rig.outcome->file.getFileName(), "Velvet Keys_120_0.wav");
        EXPECT_NEAR (zeroCrossingFrequency (readWav (rig.outcome->file).audio, 0, 48000.0), loop.frequency, loop.frequency * 0.01);
        EXPECT_FALSE (files.contains (rig.outcome->file));
        files.add (rig.outcome->file);
    }

    // Dragged again: each from its own file, at once.
    rig.match.loopId = "L1";
    EXPECT_EQ (rig.start().job, nullptr);
    EXPECT_EQ (rig.outcome->file, files[0]);
    EXPECT_EQ (rig.filesMade(), 2);
}

// A file made while the host ran at another rate would play at the wrong speed and pitch: it is
// made again at the host's current rate, and then served as it is.
TEST (DragPrep, AFileMadeAtAnotherRateIsMadeAgain)
{
    DragRig rig;
    rig.server.on ("GET", "/audio/L1.wav", wavReply());

    rig.start (120.0, 44100.0);
    ASSERT_TRUE (rig.waitForCompletion (1));
    const auto file = rig.outcome->file;
    EXPECT_EQ (readWav (file).sampleRate, 44100.0);

    EXPECT_NE (rig.start (120.0, 48000.0).job, nullptr);
    EXPECT_EQ (rig.log.count ("QlsDragPrep::startAsyncStretch - target file was made at another sample rate, redoing stretch..."), 1);
    ASSERT_TRUE (rig.waitForCompletion (2));
    EXPECT_EQ (rig.outcome->file, file);
    const auto wav = readWav (file);
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_EQ (wav.length, 96000);

    EXPECT_EQ (rig.start (120.0, 48000.0).job, nullptr);
    EXPECT_EQ (rig.outcome->calls, 3);
    EXPECT_EQ (rig.filesMade(), 1);
}

// Releasing the mouse while the loop downloads: the job finishes the download, stops at its next
// check and never calls the completion; no file appears.
TEST (DragPrep, CancelDuringPreparationEndsWithoutCompletion)
{
    DragRig rig;
    rig.server.on ("GET", "/audio/L1.wav", wavReply (1500));

    const auto handle = rig.start();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.downloads() == 1; }));
    rig.pool.cancelJob (handle);
    ASSERT_TRUE (rig.waitForIdle());

    EXPECT_EQ (rig.outcome->calls, 0);
    EXPECT_EQ (rig.log.count ("StretchPoolJob::runJob() abort 2"), 1);
    EXPECT_EQ (rig.log.count ("StretchPoolJob::runJob() complete"), 0);
    EXPECT_EQ (rig.filesMade(), 0);
}

TEST (DragPrep, FailuresAreLoggedAndReported)
{
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        double loopTempo;
        const char* logLine;
        int completions; // 1: called with false
        bool alert;
    };

    const Case cases[] = {
        { "download refused", ScriptedReply::text ("gone", 404), loopBpm, "StretchPoolJob::runJob() abort 1", 0, true },
        { "not audio", ScriptedReply::text ("not a wav file at all", 200, "audio/wav"), loopBpm, "StretchPoolJob::runJob() abort nullbuf", 1, false },
        { "tempo out of range", wavReply(), 600.0, "StretchPoolJob::runJob() abort null stretch", 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray alerts;
        qls::setWarningAlertFunction ([&] (const juce::String& title, const juce::String& message)
            { alerts.add (title + "|" + message); });

        DragRig rig;
        rig.server.on ("GET", "/audio/L1.wav", c.reply);
        rig.match.bpm = c.loopTempo;
        rig.start();
        ASSERT_TRUE (rig.waitForIdle());

        EXPECT_EQ (rig.log.count (c.logLine), 1);
        EXPECT_EQ (rig.outcome->calls, c.completions);
        EXPECT_FALSE (rig.outcome->ok);
        EXPECT_EQ (rig.filesMade(), 0);

        if (c.alert)
            EXPECT_EQ (alerts, juce::StringArray ("File Missing|Could not load sample from server.\nPlease contact support and provide the log file if this persists."));
        else
            EXPECT_TRUE (alerts.isEmpty());

        qls::setWarningAlertFunction ({});
    }
}

//==============================================================================
// Through the plug-in's context: the rights decision, the documents folder, the host's rate.
TEST (DragPrep, ThroughTheContextATitleWithSlashesStaysInDraggedFiles)
{
    TempHome home;
    LoopbackServer server;
    server.on ("GET", "/audio/L1.wav", wavReply());
    auto outcome = std::make_shared<Outcome>();
    {
        QlsProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 512); // as the host does before preparing
        processor.prepareToPlay (48000.0, 512);
        auto& context = processor.getContext();

        QlsMatch match;
        match.loopId = "L1";
        match.trackTitle = "../../AC/DC Riff.wav";
        match.bpm = loopBpm;
        match.audioUrl = server.baseUrl() + "audio/L1.wav";

        // A subscriber who has not bought the loop is told so, and nothing starts.
        QuilloraUserData user;
        user.isGuest = false;
        user.subscription = QuilloraUserData::active;
        context.userData().set (user);
        EXPECT_FALSE (QlsDragPrep::mayDragOut (context, match));
        const auto notices = context.uiAccess().getPendingNotifications();
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].message, "You must buy the high quality sound before dragging out.");

        match.owned = true;
        ASSERT_TRUE (QlsDragPrep::mayDragOut (context, match));
        const auto handle = QlsDragPrep::startAsyncStretch (context, match, 120.0, [outcome] (const juce::File& file, bool ok)
            {
                ++outcome->calls;
                outcome->file = file;
                outcome->ok = ok; });
        EXPECT_EQ (handle.name, "Stretch L1");
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return outcome->calls == 1; },
            20000));
    }

    const auto dragged = home.documents().getChildFile ("Quillora/draggedFiles");
    EXPECT_TRUE (outcome->ok);
    EXPECT_EQ (outcome->file, dragged.getChildFile ("L1/_.._AC_DC Riff_120_0.wav"));
    EXPECT_EQ (outcome->file.getParentDirectory().getParentDirectory(), dragged);
    EXPECT_EQ (readWav (outcome->file).sampleRate, 48000.0);
    EXPECT_EQ (dragged.findChildFiles (juce::File::findFiles, true).size(), 1);
    EXPECT_FALSE (home.documents().getChildFile ("AC").exists());
    EXPECT_FALSE (home.folder().getChildFile ("AC").exists());
}

//==============================================================================
namespace
{
    struct FixedToken : QlsTokenSource
    {
        QlsAccessToken getAccessToken() override { return { juce::Time::currentTimeMillis() + 3600000, "token:ACCESS-TOKEN-0123456789" }; }
        void notifyTokenAuthFail() override {}
    };
}

// After the host's drag has started the drag-out is recorded with the host's tempo and the shift,
// both rounded; without a match history id nothing is sent.
TEST (DragPrep, TheDragOutIsRecordedWithTheService)
{
    ApiRig rig;
    FixedToken token;
    rig.api.setTokenSource (&token);
    rig.server.on ("POST", "/api/v5/dragOutHistory", ScriptedReply::json ("{}"));
    CapturingLogger log;
    QlsAsync pool;

    const auto none = QlsDragPrep::recordDragOut (pool, rig.api, "L1", {}, 119.6, 2.0);
    EXPECT_EQ (none.job, nullptr);

    const auto handle = QlsDragPrep::recordDragOut (pool, rig.api, "L1", "MH-7", 119.6, -2.0);
    EXPECT_EQ (handle.name, "ResultRowComponent::beginDragOut api dragout notify");
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return pool.getNumJobs() == 0 && ! rig.server.requests().empty(); }));

    const auto requests = rig.server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/api/v5/dragOutHistory");
    EXPECT_EQ (requests[0].body, "loopId=L1&matchHistoryId=MH-7&bpm=120&shift=-2");
    EXPECT_EQ (requests[0].header ("token"), "ACCESS-TOKEN-0123456789");
    EXPECT_EQ (log.count ("Async task added: ResultRowComponent::beginDragOut api dragout notify"), 1);

    pool.shutdown();
    rig.api.setTokenSource (nullptr);
}
