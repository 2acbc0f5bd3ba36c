// Faults in the middle of a transfer, bad audio and hostile names, and an instance closed while
// its work is under way.

#include "integration/FaultRig.h"
#include "matching/QlsDragPrep.h"
#include "service/QlsHttpRequest.h"
#include "service/QlsMatch.h"
#include "support/AudioMeasure.h"
#include "support/LocalService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

using namespace qls::test;

namespace
{
    constexpr const char* matchPath = "/api/v5/getRecommendations";

    /** Two bars of a 440 Hz tone at 44.1 kHz, as the bytes of a 16-bit WAV file. */
    std::string loopWavBytes()
    {
        const auto audio = makeSine (2, 44100 * 4, 44100.0, 440.0, 0.5f);
        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
    }

    ScriptedReply audioReply (std::string body, int delayMs = 0)
    {
        ScriptedReply reply;
        reply.body = std::move (body);
        reply.contentType = "audio/wav";
        reply.delayMs = delayMs;
        return reply;
    }

    /** An owned 120 bpm loop whose audio lies at `path` on the server. */
    std::unique_ptr<QlsMatch> ownedLoop (const LoopbackServer& server, const juce::String& loopId, const juce::String& title)
    {
        auto match = std::make_unique<QlsMatch>();
        match->loopId = loopId;
        match->trackTitle = title;
        match->bpm = 120.0;
        match->owned = true;
        match->audioUrl = server.baseUrl() + "audio/L1.wav";
        return match;
    }

    struct DragOutcome
    {
        int calls = 0;
        bool ok = false;
        juce::File file;
    };

    /** A plug-in instance prepared by its host at 48 kHz, with an open session. */
    struct PreparedPlugin : FaultPlugin
    {
        explicit PreparedPlugin (const juce::String& base)
            : FaultPlugin (base)
        {
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);
            openSession();
        }

        std::shared_ptr<DragOutcome> drag (const QlsMatch& match)
        {
            auto outcome = std::make_shared<DragOutcome>();
            QlsDragPrep::startAsyncStretch (context(), match, 120.0, [outcome] (const juce::File& file, bool ok)
                {
                    ++outcome->calls;
                    outcome->ok = ok;
                    outcome->file = file; });
            return outcome;
        }
    };

    juce::File storeFolder (const TempHome& home) { return home.documents().getChildFile ("Quillora/cache/sourceAudio"); }
    juce::File draggedFolder (const TempHome& home) { return home.documents().getChildFile ("Quillora/draggedFiles"); }
}

//==============================================================================
// The connection drops part-way through a loop's audio: nothing lies at the store's path that a
// later call would take for the whole file, and the next call downloads it again.
TEST (Faults, ALoopDownloadCutOffLeavesNoFileAndTheNextCallDownloadsAgain)
{
    TempHome home;
    LoopbackServer server;
    const auto wav = loopWavBytes();
    auto cut = audioReply (wav);
    cut.cutAfterBytes = (int) wav.size() / 3;
    server.on ("GET", "/audio/L1.wav", cut);
    server.on ("GET", "/audio/L1.wav", audioReply (wav));
    CapturingLogger log;

    EXPECT_EQ (fetchOnWorker ("L1", true, server.baseUrl() + "audio/L1.wav"), juce::File());
    EXPECT_EQ (log.count ("Unexpected Issue getting Audio file (file missing) for L1"), 1);
    EXPECT_TRUE (filesUnder (storeFolder (home)).isEmpty());

    const auto file = fetchOnWorker ("L1", true, server.baseUrl() + "audio/L1.wav");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), (juce::int64) wav.size());
    EXPECT_EQ (filesUnder (storeFolder (home)).size(), 1);
}

// The service dies while it handles the upload: the match fails with the retryable text, and the
// retry sends the same file again once the service answers.
TEST (Faults, AMatchUploadWithoutAReplyFailsAndTheRetrySucceeds)
{
    TempHome home;
    LoopbackServer server;
    ScriptedReply dead;
    dead.hangUp = true;
    server.on ("POST", matchPath, dead);
    server.on ("POST", matchPath, twoMatchesReply());
    FaultPlugin plugin (server.baseUrl());
    plugin.openSession();
    auto& matcher = plugin.context().matcher();

    plugin.startMatch();
    ASSERT_TRUE (plugin.waitForMatch());
    EXPECT_EQ (matcher.getState(), MatchState::failed);
    EXPECT_EQ (matcher.getErrorMessage(), noMatchesMessage);
    ASSERT_TRUE (matcher.isRetryable());

    matcher.retryMatch();
    ASSERT_TRUE (plugin.waitForMatch());
    EXPECT_EQ (matcher.getState(), MatchState::resultsReady);
    ASSERT_NE (matcher.getCurrentData(), nullptr);
    EXPECT_EQ (matcher.getCurrentData()->matches.size(), 2u);

    const auto uploads = server.requestsTo (matchPath);
    ASSERT_EQ (uploads.size(), 2u);
    // The same recording encoded again: only the Ogg stream's serial number differs.
    const auto fileBytes = [] (const std::string& body)
    {
        const auto from = body.find ("binary\r\n\r\n") + 10;
        return body.substr (from, body.rfind ("\r\n--") - from);
    };
    EXPECT_EQ (fileBytes (uploads[0].body).rfind ("OggS", 0), 0u);
    EXPECT_EQ (fileBytes (uploads[0].body).size(), fileBytes (uploads[1].body).size());
}

// The real service, killed while the match is on its way: the same retryable failure, and the
// retry runs again rather than hanging on the dead service.
TEST (Faults, TheLocalServiceKilledDuringAMatchUploadFailsTheMatchRetryably)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service (QLS_BUILD_SERVER is off)";

    TempHome home;
    LocalService service;
    ASSERT_TRUE (service.isRunning());
    const juce::String email ("subscriber@quillora.local");
    FaultPlugin plugin (service.webBase());
    ASSERT_TRUE (plugin.logIn (email, service.password (email)));
    auto& matcher = plugin.context().matcher();

    plugin.startMatch();
    // The upload follows the encoding at once.
    runMessageLoopUntil ([&]
        { return home.logFile().loadFileAsString().contains ("Ogg written."); },
        10000);
    service.kill();

    ASSERT_TRUE (plugin.waitForMatch());
    EXPECT_EQ (matcher.getState(), MatchState::failed);
    EXPECT_EQ (matcher.getErrorMessage(), noMatchesMessage);
    ASSERT_TRUE (matcher.isRetryable());

    matcher.retryMatch();
    EXPECT_EQ (matcher.getState(), MatchState::matching);
    ASSERT_TRUE (plugin.waitForMatch());
    EXPECT_EQ (matcher.getState(), MatchState::failed);
    EXPECT_TRUE (plugin.control().isLoggedIn());
    plugin.processor.reset();
    EXPECT_EQ (countOccurrences (home.logFile().loadFileAsString(), "API Error during QlsFirstMatchThread: "), 2);
}

// A service that accepts the upload and then says nothing: the request layer gives up after its
// 15-second time-out and the match fails, retryably, instead of waiting for ever.
TEST (Faults, AMatchReplyThatStallsPastTheTimeoutFailsTheMatch)
{
    TempHome home;
    LoopbackServer server;
    ScriptedReply stalled = twoMatchesReply();
    stalled.delayMs = 60000;
    server.on ("POST", matchPath, stalled);
    FaultPlugin plugin (server.baseUrl());
    plugin.openSession();
    auto& matcher = plugin.context().matcher();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    plugin.startMatch();
    ASSERT_TRUE (plugin.waitForMatch (QlsHttpRequest::connectionTimeoutMs + 15000));
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "A stalled match reply failed after " << juce::roundToInt (took) << " ms\n";

    EXPECT_EQ (matcher.getState(), MatchState::failed);
    EXPECT_EQ (matcher.getErrorMessage(), noMatchesMessage);
    EXPECT_TRUE (matcher.isRetryable());
    EXPECT_EQ (server.requestsTo (matchPath).size(), 1u);
}

//==============================================================================
// The service sends text where a loop's audio should be: the drag-out preparation fails without
// a WAV, and the bytes do not stay in the store to fail every later drag.
TEST (Faults, ALoopThatIsNotAudioFailsTheDragOutAndLeavesNoFile)
{
    TempHome home;
    LoopbackServer server;
    server.on ("GET", "/audio/L1.wav", audioReply ("<html>Service Unavailable</html>"));
    PreparedPlugin plugin (server.baseUrl());

    const auto outcome = plugin.drag (*ownedLoop (server, "L1", "Junk"));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return outcome->calls == 1; },
        20000));
    EXPECT_FALSE (outcome->ok);
    plugin.processor.reset();

    EXPECT_EQ (countOccurrences (home.logFile().loadFileAsString(), "StretchPoolJob::runJob() abort nullbuf"), 1);
    EXPECT_TRUE (filesUnder (draggedFolder (home)).isEmpty());
    EXPECT_TRUE (filesUnder (storeFolder (home)).isEmpty());
}

// A loop id and a track title from the service that hold path separators: the loop's audio stays
// in the store and the prepared WAV in the drag-out folder, nothing anywhere else.
TEST (Faults, PathSeparatorsInALoopIdAndTitleStayInsideTheirFolders)
{
    TempHome home;
    LoopbackServer server;
    server.on ("GET", "/audio/L1.wav", audioReply (loopWavBytes()));
    PreparedPlugin plugin (server.baseUrl());
    const auto before = filesUnder (home.folder());

    const auto outcome = plugin.drag (*ownedLoop (server, "../../../x/L1", "../../AC/DC Riff"));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return outcome->calls == 1; },
        30000));
    ASSERT_TRUE (outcome->ok);
    plugin.processor.reset();

    // The loop's own folder of drag-out files, directly in the drag-out folder.
    const auto loopFolder = outcome->file.getParentDirectory();
    EXPECT_EQ (loopFolder.getParentDirectory(), draggedFolder (home));

    for (const auto& file : filesUnder (home.folder()))
    {
        if (before.contains (file) || file.getParentDirectory() == home.appFolder())
            continue;

        EXPECT_TRUE (file.getParentDirectory() == loopFolder || file.getParentDirectory() == storeFolder (home).getChildFile ("hq"))
            << file.getFullPathName();
    }

    EXPECT_EQ (filesUnder (draggedFolder (home)).size(), 1);
    EXPECT_EQ (filesUnder (storeFolder (home)).size(), 1);
}

//==============================================================================
// The host closes the plug-in while a match upload, a page load, a preview preparation and a
// drag-out preparation wait for a service that would answer only after half a minute: the open
// exchanges are cancelled, so the instance goes within its shut-down bounds (the pool's
// 500 + 2000 ms, the update check's 500 ms, the preview thread's and the matcher's 5000 ms each),
// no completion or row callback runs, and no partial file is left.
TEST (Faults, AnInstanceClosedWithWorkInFlightShutsDownWithinItsBounds)
{
    constexpr int replyDelayMs = 30000;
    constexpr double shutDownBoundMs = 2500 + 500 + 5000 + 5000;

    TempHome home;
    LoopbackServer server;
    ScriptedReply slowMatch = twoMatchesReply();
    slowMatch.delayMs = replyDelayMs;
    server.on ("POST", matchPath, slowMatch);
    auto slowPage = ScriptedReply::json (R"({"data":{"loops":[],"total":0,"index":0}})");
    slowPage.delayMs = replyDelayMs;
    server.on ("GET", "/api/v5/favourites", slowPage);
    const auto wav = loopWavBytes();
    server.on ("GET", "/audio/L1.wav", audioReply (wav, replyDelayMs));
    server.on ("GET", "/audio/P1.wav", audioReply (wav, replyDelayMs));

    auto plugin = std::make_unique<PreparedPlugin> (server.baseUrl());
    plugin->startMatch();
    plugin->context().favourites().loadPage (1);
    const auto outcome = plugin->drag (*ownedLoop (server, "L1", "Closing Time"));
    auto rowCalls = std::make_shared<std::atomic<int>> (0);
    plugin->context().playback().requestPreview (
        "P1", server.baseUrl() + "audio/P1.wav", 120.0, false, 0.0, [rowCalls] (qls::UiPlayState)
        { ++*rowCalls; },
        [rowCalls] (float)
        { ++*rowCalls; });
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return server.requests().size() == 4; },
        10000));

    // Whatever the row hears after the close would be a call into an editor that is gone.
    const int rowCallsBeforeClose = rowCalls->load();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    plugin.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "Closing an instance with four exchanges in flight took " << juce::roundToInt (took) << " ms\n";
    drainMessageLoop();

    EXPECT_LT (took, shutDownBoundMs);
    EXPECT_EQ (outcome->calls, 0);
    EXPECT_EQ (rowCalls->load(), rowCallsBeforeClose);
    EXPECT_TRUE (filesUnder (draggedFolder (home)).isEmpty());

    // A download that finished before the stop is whole; one that did not is gone.
    for (const auto& file : filesUnder (storeFolder (home)))
        EXPECT_EQ (file.getSize(), (juce::int64) wav.size()) << file.getFullPathName();
}
