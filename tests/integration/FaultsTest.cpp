// Faults of the service as a whole plug-in instance meets them: each ends in the notice, state and
// log line the user and the support desk are meant to see, with no crash, no hang and no broken
// file left behind.

#include "integration/FaultRig.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qls::test;

//==============================================================================
namespace
{
    // One row of the fault table: how the service misbehaves, and the texts that the same run of
    // calls must then leave in the notices and the log.
    struct ServiceFault
    {
        const char* name;
        std::optional<ScriptedReply> reply; // the answer to every request; none: nothing listens
        const char* logged;                 // in the request log of the failed exchanges
        const char* loginNotice;
        bool downloadRefused; // a loop download gets no audio (else the bytes are the next test's)
    };

    juce::File sampleStore (const TempHome& home) { return home.documents().getChildFile ("Quillora/cache/sourceAudio"); }
}

// Every call a user can make fails the way its own texts say, and a service fault never ends the
// session: only an expired one does.
TEST (Faults, AServiceThatIsDownOrAnswersBadlyFailsEveryCallCleanly)
{
    // The first two rows end in the offline notice. In the last two the service answers 200 with
    // something unusable, which gives the communication notice instead. The malformed reply breaks
    // off after the LoopId key, while the text/html reply holds well-formed JSON, so that its
    // content type alone is at fault.
    const ServiceFault faults[] = {
        { "service not running", std::nullopt, "Null Response", offlineNotice, true },
        { "500 on every endpoint", ScriptedReply::text ("<html>Internal Server Error</html>", 500, "text/html"), "Status code         :  500", offlineNotice, true },
        { "malformed JSON", ScriptedReply::json (R"({"data":{"loops":[{"LoopId":)"), "Could not parse 'json' response: ", "Communication error", false },
        { "wrong content type", ScriptedReply::text (R"({"active":["v5"],"current":"v5","data":{"loops":[]}})", 200, "text/html"), "Content Type is [text/html]", "Communication error", false },
    };

    for (const auto& fault : faults)
    {
        SCOPED_TRACE (fault.name);
        TempHome home;
        auto server = std::make_unique<LoopbackServer>();
        // Read while the server lives, because the row without a reply destroys it next and still
        // needs an address, by then one on which nothing listens.
        const auto base = server->baseUrl();

        if (fault.reply)
            server->onAnyOther (*fault.reply);
        else
            server.reset();

        FaultPlugin plugin (base);

        EXPECT_FALSE (plugin.logIn ("ann@example.com", "pw"));
        EXPECT_EQ (plugin.control().getLoginState(), QlsUserControl::loggedOut);
        EXPECT_TRUE (plugin.notices().contains (fault.loginNotice)) << plugin.notices().joinIntoString ("|");

        // The login above failed, so a session is put in place by hand; the calls below must fail
        // for a user who is logged in.
        plugin.openSession();

        auto& matcher = plugin.context().matcher();
        plugin.startMatch();
        ASSERT_TRUE (plugin.waitForMatch());
        EXPECT_EQ (matcher.getState(), MatchState::failed);
        EXPECT_EQ (matcher.getErrorMessage(), noMatchesMessage);
        EXPECT_TRUE (matcher.isRetryable());
        EXPECT_EQ (matcher.getCurrentData(), nullptr);

        auto& favourites = plugin.context().favourites();
        favourites.loadPage (1);
        ASSERT_TRUE (plugin.settle (favourites));
        EXPECT_FALSE (favourites.isLoaded());
        EXPECT_EQ (favourites.getPage(), nullptr);
        EXPECT_TRUE (plugin.notices().contains ("Could not load favourites"));

        // buy() also returns when its 30 s wait runs out, with success still false; finished tells
        // a reported failure from no report at all. The price is 3, so points taken despite the
        // failure would show as 7 instead of 10.
        const auto purchase = plugin.buy ("L1", 3);
        EXPECT_TRUE (purchase.finished);
        EXPECT_FALSE (purchase.success);
        EXPECT_TRUE (purchase.message.isEmpty());
        EXPECT_EQ (plugin.context().userData().get().availablePoints, 10);

        if (fault.downloadRefused)
        {
            EXPECT_EQ (fetchOnWorker ("L1", true, base + "audio/L1.wav"), juce::File());
        }

        EXPECT_TRUE (plugin.control().isLoggedIn());
        // Ending the instance first lets the counts below take in whatever it logs while it
        // closes. From here on the plugin's context() and control() must not be called, since both
        // go through this pointer.
        plugin.processor.reset();

        const auto log = home.logFile().loadFileAsString();
        EXPECT_GT (countOccurrences (log, fault.logged), 0);
        EXPECT_EQ (countOccurrences (log, juce::String ("API Error during QlsFirstMatchThread: ") + noMatchesMessage), 1);

        if (fault.downloadRefused)
        {
            EXPECT_EQ (countOccurrences (log, "File load failed for L1"), 1);
        }

        EXPECT_TRUE (filesUnder (sampleStore (home)).isEmpty());
    }
}

//==============================================================================
namespace
{
    // Two plug-in instances that share one temporary home, and with it one credential file and one
    // log, and talk to one server. The three calls under test get a 401 there.
    struct TwoInstances
    {
        TempHome home;
        LoopbackServer server;
        std::unique_ptr<FaultPlugin> first, second;

        TwoInstances()
        {
            scriptAccountService (server);

            for (const auto& [method, path] : { std::pair<std::string, std::string> { "POST", "/api/v5/getRecommendations" },
                     { "GET", "/api/v5/favourites" },
                     { "GET", "/api/v5/dragOutHistory" } })
                server.on (method, path, ScriptedReply::text ("expired", 401));

            first = std::make_unique<FaultPlugin> (server.baseUrl());
            second = std::make_unique<FaultPlugin> (server.baseUrl());
        }

        // The instances go before the server and the home they use, which as members are destroyed
        // after this body.
        ~TwoInstances()
        {
            second.reset();
            first.reset();
        }

        juce::File credentials() const { return home.appFolder().getChildFile ("quillora.usr"); }
    };
}

// A 401 from the match or a page call means the session has expired on the service: the user is
// logged out here, the shared credential file goes, and the other instance follows on its next
// cache tick.
TEST (Faults, A401OnTheMatchOrAPageLogsTheUserOutInEveryInstance)
{
    // One way to meet the 401. An ASSERT that fails inside the call leaves the lambda alone, not
    // the test, so the log-out checks after it still run.
    struct Case
    {
        const char* name;
        std::function<void (FaultPlugin&)> call;
        const char* logged;
    };

    const Case cases[] = {
        { "match", [] (FaultPlugin& p)
            {
                p.startMatch();
                ASSERT_TRUE (p.waitForMatch());
                EXPECT_EQ (p.context().matcher().getState(), MatchState::failed);
                EXPECT_EQ (p.context().matcher().getErrorMessage(), "Authentication expired");
            },
            "Authentication expired unexpectedly during matching." },
        { "favourites page", [] (FaultPlugin& p)
            {
                p.context().favourites().loadPage (1);
                ASSERT_TRUE (p.settle (p.context().favourites()));
                EXPECT_FALSE (p.context().favourites().isLoaded());
                EXPECT_TRUE (p.notices().contains ("Could not load favourites"));
            },
            "Authentication expired unexpectedly during favourites call." },
        { "drag-out history page", [] (FaultPlugin& p)
            {
                // The history page logs its expiry in the same words as the favourites page; the
                // notice tells the two apart.
                p.context().dragHistory().loadPage (1, {});
                ASSERT_TRUE (p.settle (p.context().dragHistory()));
                EXPECT_FALSE (p.context().dragHistory().isLoaded());
                EXPECT_TRUE (p.notices().contains ("Could not load drag history page"));
            },
            "Authentication expired unexpectedly during favourites call." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs its own rig, because it ends with both instances logged out and the
        // credential file gone.
        TwoInstances rig;
        ASSERT_TRUE (rig.first->logIn ("ann@example.com", "pw"));
        // Calling the timer's callback by hand stands for the cache tick, so the test need not
        // wait for one. The second instance takes up the shared login, which may run on a thread,
        // hence the wait for both the state and the thread's end.
        rig.second->context().credentialCache().timerCallback();
        ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                const auto* thread = rig.second->control().getLoginThread();
                return rig.second->control().isLoggedIn() && (thread == nullptr || ! thread->isThreadRunning()); },
            10000));
        ASSERT_TRUE (rig.credentials().existsAsFile());

        c.call (*rig.first);
        EXPECT_TRUE (runMessageLoopUntil ([&]
            { return rig.first->control().getLoginState() == QlsUserControl::loggedOut; }));
        EXPECT_FALSE (rig.first->context().userData().get().valid);
        EXPECT_FALSE (rig.credentials().exists());

        // The second instance made no failing call itself and learns of the log-out at this tick.
        // No message loop runs before the checks, so the callback must have logged it out by the
        // time it returns.
        rig.second->context().credentialCache().timerCallback();
        EXPECT_EQ (rig.second->control().getLoginState(), QlsUserControl::loggedOut);
        EXPECT_TRUE (rig.second->control().getAccessToken().tokenHeader.isEmpty());

        const auto log = rig.home.logFile().loadFileAsString();
        // Both instances write to this log, so a count of one shows that the second followed
        // without reporting an authentication failure of its own.
        EXPECT_EQ (countOccurrences (log, c.logged), 1);
        EXPECT_EQ (countOccurrences (log, "QlsUserControl::notifyTokenAuthFail"), 1);
    }
}
