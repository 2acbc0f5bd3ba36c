/*
 * Drives QlsMatcher from start to finish against a scripted service: a capture goes in, a worker
 * thread encodes and uploads it, and the outcome comes back through the message loop as published
 * results or as a failure. MatcherRig holds the matcher with its session, settings, filters, pool
 * and server, so a test can check what was sent as well as what was published. Refusals are
 * visible as soon as startMatch returns, whereas a worker's outcome needs the message loop to run,
 * which is why tests either wait or drain before they look. The later tests deal with timing:
 * retries, resends, dismissals and shut-down while a request or its outcome is still under way.
 */
#include "MatcherRig.h"
#include "audio/QlsUploadFile.h"
#include "matching/QlsFirstMatchThread.h"
#include "matching/QlsMatchAllowance.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    /** The file part's filename in a multipart body. */
    std::string uploadedName (const std::string& body)
    {
        // The marker includes the part's name, so a filename given by some other part of the body
        // is not picked up by mistake.
        const std::string marker = "name=\"File\"; filename=\"";
        const auto at = body.find (marker);
        return at == std::string::npos ? "<none>" : body.substr (at + marker.size(), body.find ('"', at + marker.size()) - at - marker.size());
    }
}

//==============================================================================
TEST (Matcher, UploadsTheCaptureAsOggAndPublishesTheResults)
{
    struct Case
    {
        double seconds;
        double sampleRate;
        juce::int64 expectedSamples; // whole copies, at least eight seconds
    };

    // Copies are added until eight seconds are reached: 3 s at 48 kHz is 144000 samples and needs
    // three copies (432000), since two give six seconds. Exactly 8 s stays a single copy (384000).
    // 5.5 s at 44.1 kHz is 242550 samples, doubled to 485100.
    const Case cases[] = { { 3.0, 48000.0, 432000 }, { 8.0, 48000.0, 384000 }, { 5.5, 44100.0, 485100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        // A new rig for each case keeps the counters and the list of requests separate; the count
        // of 1 and the single request expected below depend on that.
        MatcherRig rig;
        rig.scriptMatches (twoMatchesReply());
        // Taken before the start, so it is a lower bound for the time the counters record when the
        // match completes.
        const auto startedAt = juce::Time::currentTimeMillis();

        // The tempo is deliberately fractional: 127.5 has to reach the service as the whole number
        // "128" checked below.
        rig.start (c.seconds, 0.5f, c.sampleRate, 127.5);
        EXPECT_EQ (rig.matcher.getState(), MatchState::matching);
        ASSERT_TRUE (rig.waitWhileMatching());
        ASSERT_EQ (rig.matcher.getState(), MatchState::resultsReady) << rig.matcher.getErrorMessage();

        // The upload file: in "outgoing", the capture repeated whole, raised from 0.5 to -3 dBFS.
        const auto file = rig.outgoing().getChildFile ("Quil.ogg");
        // Compares the whole listing, so a second file left beside the upload would fail here too.
        ASSERT_EQ (rig.uploadFiles(), juce::Array<juce::File> (file));
        const auto decoded = MatcherRig::decode (file);
        ASSERT_TRUE (decoded.ok);
        EXPECT_EQ (decoded.samples, c.expectedSamples);
        EXPECT_EQ (decoded.channels, 2);
        EXPECT_EQ (decoded.sampleRate, c.sampleRate);
        // Vorbis is lossy, so the decoded peak only comes close to the target; the sample count
        // above, by contrast, has to be exact.
        EXPECT_NEAR (decoded.peak, QlsUploadFile::targetPeak(), 0.03f);

        // The request.
        const auto requests = rig.server().requestsTo (MatcherRig::matchPath);
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].header ("token"), "ACCESS-1");
        EXPECT_EQ (ApiRig::multipartField (requests[0].body, "feature-name"), "harmony");
        EXPECT_EQ (ApiRig::multipartField (requests[0].body, "BPM"), "128");
        EXPECT_EQ (uploadedName (requests[0].body), "Quil.ogg");

        // The published results: the service's shifts in harmony mode, the key in the filters,
        // the counters.
        const auto data = rig.matcher.getCurrentData();
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->sourceFile, file.getFullPathName());
        ASSERT_EQ (data->matches.size(), 2u);
        // The first match's shift is the one the reply suggests, marked "ai". In the rhythm and
        // drums modes the same field is worked out from the keys and marked "key".
        EXPECT_EQ (data->matches[0]->currentShift, 4.0);
        EXPECT_EQ (data->matches[0]->shiftSource, "ai");

        const auto key = rig.filters.getLastUploadKey();
        EXPECT_TRUE (key.present);
        EXPECT_EQ (key.keyName, "D");
        EXPECT_EQ (key.key, 3);

        const auto counters = QlsMatchCounters::read (rig.settings());
        // The two counters do not move together: after one match from a fresh start count is 1
        // while dayCount is still 0, and day holds today's day of the year.
        EXPECT_EQ (counters.count, 1);
        EXPECT_EQ (counters.dayCount, 0);
        EXPECT_EQ (counters.day, juce::Time::getCurrentTime().getDayOfYear());
        EXPECT_GE (counters.lastMatchMs, startedAt);

        // One waveform per match, drawn in the background.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return data->matches[0]->graphState == 2 && data->matches[1]->graphState == 2; }));
        // The image may be looked at only after graphState has reached 2; until then the
        // background job may still be drawing it.
        ASSERT_NE (data->matches[0]->graphImage, nullptr);
        EXPECT_EQ (data->matches[0]->graphImage->getWidth(), 560);
    }
}

TEST (Matcher, RhythmAndDrumsResultsTakeTheirShiftsFromTheKeys)
{
    // Keys are compared as semitones above C, with a minor key counted as its relative major. D is
    // 2 and B is 11, so the first shift is 2 - 11 = -9, which wraps to 3.
    MatcherRig rig;
    rig.scriptMatches (twoMatchesReply ("D"));
    rig.setMode (MatchMode::drums);

    rig.start (4.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    const auto data = rig.matcher.getCurrentData();
    ASSERT_NE (data, nullptr);

    EXPECT_EQ (ApiRig::multipartField (rig.server().requestsTo (MatcherRig::matchPath)[0].body, "Percussive"), "Percussive");
    EXPECT_EQ (data->matches[0]->currentShift, 3.0); // D over B
    EXPECT_EQ (data->matches[1]->currentShift, 2.0); // D major over A minor, i.e. over C major
    // initialShift is set along with currentShift, so both have to carry the shift worked out from
    // the keys and not a suggestion from the reply.
    EXPECT_EQ (data->matches[1]->initialShift, 2.0);
    EXPECT_EQ (data->matches[1]->shiftSource, "key");
    EXPECT_TRUE (data->matches[1]->shiftValid);
}

// Checks the arithmetic without a rig or a service: the shift is the loop's root minus the
// match's, each minor key first raised by three semitones to its relative major, and the result
// wrapped into -5 to +6.
TEST (Matcher, ApplyKeyShift)
{
    struct Case
    {
        const char* loopKey;
        int loopTuned;
        const char* matchKey;
        bool matchTuned;
        bool valid;
        double shift;
    };

    // The rows cover both ends of the range: C against F# gives 0 - 6 = -6, stored as +6, while C
    // against F gives 0 - 5 = -5 and stays. Am is 9 + 3 = 12, the same as C, so that pair needs no
    // shift in either direction.
    const Case cases[] = {
        { "C", 1, "Am", true, true, 0.0 },
        { "Am", 1, "C", true, true, 0.0 },
        { "D", 1, "B", true, true, 3.0 },
        { "C", 1, "F#", true, true, 6.0 }, // -6 wraps to +6
        { "C", 1, "F", true, true, -5.0 },
        { "B", 1, "C", true, true, -1.0 },    // 11 wraps to -1
        { "C#m", 1, "C#m", true, true, 0.0 }, // 12 apart would be 0 too
        { "C", 0, "D", true, false, 0.0 },    // the upload is not tuned
        { "C", 1, "D", false, false, 0.0 },   // the match is not tuned
        { "", 1, "D", true, false, 0.0 },     // no key for the upload
        { "C", 1, "H", true, false, 0.0 },    // an unreadable match key
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.loopKey) + " / " + c.matchKey);
        QlsMatchData data;
        juce::String loopKey (c.loopKey);
        QlsMatchData::parseKeyName (data, loopKey);
        data.tuned = c.loopTuned;

        auto match = std::make_unique<QlsMatch>();
        match->key = c.matchKey;
        match->tuned = c.matchTuned;
        // 9 lies outside the range of possible shifts, so a 0 in the invalid rows proves that
        // applyKeyShift wrote it and did not merely leave the old value in place.
        match->currentShift = match->initialShift = 9.0;
        data.matches.push_back (std::move (match));

        QlsMatcher::applyKeyShift (data);
        EXPECT_EQ (data.matches[0]->shiftValid, c.valid);
        EXPECT_EQ (data.matches[0]->currentShift, c.shift);
        EXPECT_EQ (data.matches[0]->initialShift, c.shift);
    }
}

//==============================================================================
TEST (Matcher, RefusesSilenceAndSendsNothing)
{
    MatcherRig rig;
    rig.scriptMatches (twoMatchesReply());

    const auto atThreshold = QlsUploadFile::silenceLevel();
    // The length is in samples per channel: 4 s at 48 kHz is 192000. The state is checked with no
    // wait in between, because silence is refused inside startMatch, before a worker exists.
    rig.matcher.startMatch (MatcherRig::capture (4.0, 0.0f), 192000, 48000.0, 120.0);
    EXPECT_EQ (rig.matcher.getState(), MatchState::failed);

    auto quiet = MatcherRig::capture (4.0, 0.0f);
    // One sample exactly at the threshold still counts as silence. It is negative and in the
    // second channel, so a check that ignored the sign is told apart from one that looked at the
    // first channel only by neither passing unnoticed.
    quiet->setSample (1, 1000, -atThreshold);
    rig.matcher.startMatch (std::move (quiet), 192000, 48000.0, 120.0);

    EXPECT_EQ (rig.matcher.getState(), MatchState::failed);
    EXPECT_EQ (rig.matcher.getErrorMessage(), QlsMatcher::silenceMessage);
    // A retry runs the existing worker again, and a refused capture never got one, so the failure
    // must not be offered as retryable.
    EXPECT_FALSE (rig.matcher.isRetryable());
    EXPECT_FALSE (rig.matcher.isRateLimited());
    EXPECT_EQ (rig.matcher.getWorker(), nullptr);

    // Just above the threshold is music.
    auto faint = MatcherRig::capture (4.0, 0.0f);
    // nextafter gives the smallest float above the threshold, which pins the limit down as
    // "greater than" with no gap between the refused and the accepted level.
    faint->setSample (0, 1000, std::nextafter (atThreshold, 1.0f));
    rig.matcher.startMatch (std::move (faint), 192000, 48000.0, 120.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    EXPECT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    // A total over all three starts: the single request belongs to the last one, so the two
    // refused captures sent nothing.
    EXPECT_EQ (rig.matchRequests(), 1u);
}

TEST (Matcher, AUsedUpAllowanceIsRefusedBeforeAnythingIsSent)
{
    // A guest with twelve matches behind them: 20 minutes after the last one the next may start.
    MatcherRig rig (QuilloraUserData::none, true);
    rig.scriptMatches (twoMatchesReply());
    const juce::int64 now = juce::Time::currentTimeMillis();
    // The clock is frozen at now because the two starts below differ by a single millisecond of
    // waiting time; with a running clock the first could slip past the limit.
    rig.matcher.setClock ([now]
        { return now; });

    QlsMatchCounters counters;
    counters.count = 11;
    // Twenty minutes are 1200000 ms, so the guest is one millisecond short. The refusal rounds the
    // wait that is left up to a full "1 minute.".
    counters.lastMatchMs = now - 1199999;
    counters.day = juce::Time (now).getDayOfYear();
    counters.write (rig.settings());

    rig.start (4.0);
    EXPECT_EQ (rig.matcher.getState(), MatchState::failed);
    EXPECT_TRUE (rig.matcher.isRateLimited());
    EXPECT_FALSE (rig.matcher.isRetryable());
    EXPECT_EQ (rig.matcher.getErrorMessage(), QlsMatchAllowance::refusal (rig.session.user.get(), counters, now));
    EXPECT_TRUE (rig.matcher.getErrorMessage().contains ("1 minute."));
    rig.matcher.retryMatch(); // not retryable: nothing to run
    EXPECT_EQ (rig.matcher.getState(), MatchState::failed);

    // Exactly twenty minutes is enough: the limit itself already belongs to the permitted side.
    counters.lastMatchMs = now - 1200000;
    counters.write (rig.settings());
    rig.start (4.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    EXPECT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    EXPECT_EQ (rig.matchRequests(), 1u);
    EXPECT_EQ (rig.uploadFiles().size(), 1);
}

//==============================================================================
TEST (Matcher, ServiceFailuresCanBeRetried)
{
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        const char* message;
        bool loggedOut;
    };

    // An HTTP error and a well-formed reply that lacks matches end in the same message, whereas a
    // 401 has its own message and also logs the user out.
    const Case cases[] = {
        { "server error", ScriptedReply::text ("oops", 500), "API did not return valid matches.", false },
        { "no matches", ScriptedReply::json (R"({"Loop":{"Key":"C"}})"), "API did not return valid matches.", false },
        { "token refused", ScriptedReply::json (R"({"message":"expired"})", 401), "Authentication expired", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The logger outlives the rig: the rig's graph jobs may still be logging as it goes.
        CapturingLogger log;
        MatcherRig rig;
        // Replies are used in the order they are scripted: the first run gets the failure and the
        // retry gets the good reply.
        rig.scriptMatches (c.reply);
        rig.scriptMatches (twoMatchesReply());

        rig.start (4.0);
        ASSERT_TRUE (rig.waitWhileMatching());
        EXPECT_EQ (rig.matcher.getState(), MatchState::failed);
        EXPECT_EQ (rig.matcher.getErrorMessage(), c.message);
        // Holds for the 401 as well: the worker did run and failed, so it is retryable even though
        // the session has ended.
        EXPECT_TRUE (rig.matcher.isRetryable());
        EXPECT_FALSE (rig.matcher.isRateLimited());
        EXPECT_EQ (log.count (juce::String ("API Error during QlsFirstMatchThread: ") + c.message), 1);
        EXPECT_EQ (rig.session.control.isLoggedIn(), ! c.loggedOut);

        // Without a session the second request cannot be expected to succeed, so the retry is
        // tried out only where the user is still logged in.
        if (c.loggedOut)
            continue;

        // The same worker sends the same capture again.
        auto* worker = rig.matcher.getWorker();
        rig.matcher.retryMatch();
        // retryMatch returns to matching before the message loop runs again, so the old failure is
        // not visible while the second attempt is under way.
        EXPECT_EQ (rig.matcher.getState(), MatchState::matching);
        ASSERT_TRUE (rig.waitWhileMatching());
        EXPECT_EQ (rig.matcher.getState(), MatchState::resultsReady);
        EXPECT_EQ (rig.matcher.getWorker(), worker);
        EXPECT_EQ (rig.matchRequests(), 2u);

        // Nothing failed now: a retry only logs.
        rig.matcher.retryMatch();
        EXPECT_EQ (log.count ("Attempted to retry a match operation that did not fail. last worker: QlsFirstMatchThread"), 1);
        EXPECT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    }
}

TEST (Matcher, DismissingAFailureDropsTheWorker)
{
    CapturingLogger log; // outlives the rig, whose graph jobs may still be logging
    MatcherRig rig;
    rig.scriptMatches (ScriptedReply::text ("oops", 503));
    rig.start (4.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    ASSERT_EQ (rig.matcher.getState(), MatchState::failed);

    // Unlike the failure itself, which keeps its worker for a retry, a dismissal gives the worker
    // up and with it the capture that could have been sent again.
    rig.matcher.dismissFailure();
    EXPECT_EQ (rig.matcher.getState(), MatchState::idle);
    EXPECT_EQ (rig.matcher.getWorker(), nullptr);

    rig.matcher.retryMatch();
    EXPECT_EQ (log.count ("Attempted to retry a match operation that did not fail. workerthread null"), 1);

    // A silent capture produces the one combination not seen so far, a failed state without a
    // worker. The retry then gets past the state check and stops at the missing worker, hence the
    // different log text.
    rig.matcher.startMatch (MatcherRig::capture (4.0, 0.0f), 192000, 48000.0, 120.0);
    rig.matcher.retryMatch();
    EXPECT_EQ (log.count ("Attempted to retry a match operation, but workerthread null"), 1);
}

// Results a worker has already handed over when the state is set anew (the next capture refused,
// a dismissal such as a logout) answer a request that has been given up: they are never
// published, and the state stays what the refusal or the dismissal made it.
TEST (Matcher, ResultsHandedOverBeforeARefusalOrADismissalAreNeverPublished)
{
    struct Case
    {
        const char* name;
        std::function<void (MatcherRig&)> setStateAnew;
        MatchState expected;
    };

    const Case cases[] = {
        { "dismissed", [] (MatcherRig& rig)
            { rig.matcher.dismissFailure(); },
            MatchState::idle },
        { "silence refused", [] (MatcherRig& rig)
            { rig.matcher.startMatch (MatcherRig::capture (4.0, 0.0f), 192000, 48000.0, 120.0); },
            MatchState::failed },
        { "allowance refused", [] (MatcherRig& rig)
            {
                QlsMatchCounters counters;
                // These counters put the guest over the allowance, with the last match just now.
                // The capture started below is audible, so the allowance is what refuses it.
                counters.count = 11;
                counters.lastMatchMs = juce::Time::currentTimeMillis();
                counters.write (rig.settings());
                rig.start (4.0);
            },
            MatchState::failed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CapturingLogger log;
        // A guest, because the "allowance refused" case relies on the guest's waiting time. The
        // counters start out empty, so the first start is let through.
        MatcherRig rig (QuilloraUserData::none, true);
        rig.scriptMatches (twoMatchesReply());
        rig.start (4.0);

        // The worker hands its results over and ends; the message loop has not published them.
        auto* worker = rig.matcher.getWorker();
        ASSERT_NE (worker, nullptr);
        // Blocks the message thread until the worker has ended, so what it handed over stays
        // queued and cannot be published before the state is set anew.
        ASSERT_TRUE (worker->waitForThreadToExit (20000));
        ASSERT_EQ (rig.matchRequests(), 1u);

        c.setStateAnew (rig);
        ASSERT_EQ (rig.matcher.getState(), c.expected);
        // Read after the state was set anew, since the allowance case writes the counters itself;
        // only a change made while the loop drains would mean a published match.
        const auto matchesCounted = rig.settings().getIntValue ("umc", 0);
        drainMessageLoop();

        EXPECT_EQ (rig.matcher.getState(), c.expected);
        EXPECT_EQ (rig.matcher.getCurrentData(), nullptr);
        EXPECT_EQ (rig.settings().getIntValue ("umc", 0), matchesCounted) << "not counted as a match";
    }
}

// A superseded request's late outcome, data or failure, changes nothing.
TEST (Matcher, ALateOutcomeOfASupersededRequestIsIgnored)
{
    CapturingLogger log;
    MatcherRig rig;
    rig.matcher.startMatch (MatcherRig::capture (4.0, 0.0f), 192000, 48000.0, 120.0);
    ASSERT_EQ (rig.matcher.getState(), MatchState::failed);
    // A refused capture has a request of its own, and the dismissal below moves on to another.
    // That leaves old as the mark of a superseded request without any worker having to run.
    const auto old = rig.matcher.getCurrentRequest();
    rig.matcher.dismissFailure();

    // Both outcomes a worker can report are delivered with the outdated request. Called with the
    // current one, setNewMatchData would publish its data.
    rig.matcher.workerFailed ("late failure", old);
    rig.matcher.setNewMatchData (std::make_unique<QlsMatchData>(), old);
    drainMessageLoop();

    EXPECT_EQ (rig.matcher.getState(), MatchState::idle);
    EXPECT_EQ (rig.matcher.getCurrentData(), nullptr);
    EXPECT_NE (rig.matcher.getErrorMessage(), "late failure");
}

#if JUCE_LINUX
TEST (Matcher, AnUploadFileThatCannotBeWrittenFailsRetryablyAndSendsNothing)
{
    MatcherRig rig;
    rig.scriptMatches (twoMatchesReply());

    // "outgoing" leads into /proc, where nobody (root included) can create a file.
    rig.outgoing().getParentDirectory().createDirectory();
    // Called on the target, with the link to create as the argument: "outgoing" becomes a link to
    // /proc. Its parent has to exist first, or the link could not be made.
    ASSERT_TRUE (juce::File ("/proc").createSymbolicLink (rig.outgoing(), true));

    rig.start (4.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    EXPECT_EQ (rig.matcher.getState(), MatchState::failed);
    EXPECT_EQ (rig.matcher.getErrorMessage(), QlsFirstMatchThread::writeFailedMessage);
    // The failure happened inside a worker, which still holds the capture; that is what sets it
    // apart from a refusal.
    EXPECT_TRUE (rig.matcher.isRetryable());
    EXPECT_FALSE (rig.matcher.isRateLimited());
    EXPECT_EQ (rig.matchRequests(), 0u);

    // Once the folder can be written again, a retry goes through.
    ASSERT_TRUE (rig.outgoing().deleteFile());
    // The encoding had failed, so this retry has to write the file as well as send it.
    rig.matcher.retryMatch();
    ASSERT_TRUE (rig.waitWhileMatching());
    EXPECT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    EXPECT_EQ (rig.matchRequests(), 1u);
}
#endif

//==============================================================================
TEST (Matcher, ResendSendsTheSameFileWithTheNewChoices)
{
    MatcherRig rig;
    rig.scriptMatches (twoMatchesReply());
    rig.start (4.0);
    ASSERT_TRUE (rig.waitWhileMatching());
    ASSERT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    // Kept across the resend, which clears the matcher's current data, so that the new results can
    // be compared with the old ones.
    const auto first = rig.matcher.getCurrentData();

    rig.setMode (MatchMode::rhythm);
    rig.matcher.resendMatch();
    EXPECT_EQ (rig.matcher.getState(), MatchState::matching);
    EXPECT_EQ (rig.matcher.getCurrentData(), nullptr);
    ASSERT_TRUE (rig.waitWhileMatching());
    ASSERT_EQ (rig.matcher.getState(), MatchState::resultsReady);
    // With the first match finished, the resend is done by a different kind of worker, one that
    // sends the existing upload file and needs no capture.
    EXPECT_EQ (rig.matcher.getWorker()->getThreadName(), "QlsSubsequentMatchResendThread");

    const auto requests = rig.server().requestsTo (MatcherRig::matchPath);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (ApiRig::multipartField (requests[1].body, "feature-name"), "rhythm");
    EXPECT_EQ (uploadedName (requests[1].body), "Quil.ogg");
    EXPECT_EQ (rig.uploadFiles().size(), 1) << "nothing re-encoded";

    const auto second = rig.matcher.getCurrentData();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (second->sourceFile, first->sourceFile);
    // The reply is the same as for the first request; the source turns to "key" because the mode
    // is now rhythm.
    EXPECT_EQ (second->matches[0]->shiftSource, "key");
    // A resend that publishes results counts as a match of its own.
    EXPECT_EQ (QlsMatchCounters::read (rig.settings()).count, 2);
}

TEST (Matcher, ResendWhileTheFirstMatchRunsRunsItAgainWithTheNewChoices)
{
    MatcherRig rig;
    auto slow = twoMatchesReply();
    // The delay leaves time to resend while the worker is waiting for its reply; without it the
    // first run could finish and the resend would take the other path.
    slow.delayMs = 600;
    rig.scriptMatches (slow);
    rig.scriptMatches (twoMatchesReply());

    rig.start (4.0);
    // Waits for the request to arrive, so the run is stopped in the middle of the exchange and the
    // server sees two requests in all.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.matchRequests() == 1; }));

    rig.setMode (MatchMode::rhythm);
    rig.matcher.resendMatch(); // stops the first run (its reply is dropped) and starts it again
    EXPECT_EQ (rig.matcher.getState(), MatchState::matching);
    ASSERT_TRUE (rig.waitWhileMatching());
    ASSERT_EQ (rig.matcher.getState(), MatchState::resultsReady);

    const auto requests = rig.server().requestsTo (MatcherRig::matchPath);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (ApiRig::multipartField (requests[1].body, "feature-name"), "rhythm");
    EXPECT_EQ (rig.matcher.getCurrentData()->matches[0]->shiftSource, "key");
    EXPECT_EQ (QlsMatchCounters::read (rig.settings()).count, 1) << "the stopped run published nothing";
}

TEST (Matcher, ShutsDownDuringAnUpload)
{
    CapturingLogger log; // outlives the rig, whose graph jobs may still be logging
    MatcherRig rig;
    auto slow = twoMatchesReply();
    slow.delayMs = 1500;
    rig.scriptMatches (slow);

    // A matcher of its own, sharing the rig's parts, so it can be destroyed in mid-upload while
    // the settings and filters remain to be inspected.
    auto matcher = std::make_unique<QlsMatcher> (rig.session.service.api, rig.pool, rig.settings(), rig.session.user, rig.filters);
    matcher->startMatch (MatcherRig::capture (4.0, 0.5f), 192000, 48000.0, 120.0);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.matchRequests() == 1; }));

    const auto started = juce::Time::getMillisecondCounter();
    // The destructor has to end a worker that is still waiting for a reply held back for 1.5
    // seconds.
    matcher.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
    // Delivers whatever the worker may have posted on its way out; by now the matcher is gone, so
    // nothing may reach it.
    drainMessageLoop();

    // JUCE logs this text when a thread does not stop in time and is ended by force, so a count of
    // 0 shows the worker left by itself.
    EXPECT_EQ (log.count ("killing thread"), 0);
    EXPECT_EQ (QlsMatchCounters::read (rig.settings()).count, 0);
    EXPECT_FALSE (rig.filters.getLastUploadKey().present);
}
