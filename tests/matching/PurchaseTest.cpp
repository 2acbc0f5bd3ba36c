// Buying a loop and re-reading the user's record, against a scripted service: what a sale marks
// and costs, what a refusal leaves, and when a refreshed record ends the session.

#include "matching/BuyOperation.h"
#include "matching/LibraryRig.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qls::test;

namespace
{
    const char* const purchasePath = "/api/v5/purchase";
    const char* const userPath = "/api/v5/getUser";

    std::string userReply (const std::string& email, int points, const std::string& subscription = "")
    {
        const auto sub = subscription.empty() ? std::string() : R"(,"subscription":{"status":")" + subscription + R"("})";
        return R"({"data":{"role":"user","email":")" + email + R"(","availablePoints":)" + std::to_string (points) + sub + "}}";
    }

    /** An instance logged in as ann with `points`, its favourites page 1 (L1 for 3 points, L2)
        loaded and L1 marked pending as its row does before buying. */
    struct PurchaseRig : LibraryRig
    {
        // This reply answers the log-in. A further reply registered for the same path is used for
        // the next request, so a test can script the re-read before it logs in.
        explicit PurchaseRig (int points)
            : LibraryRig ({ { "GET /api/v5/getUser", ScriptedReply::json (userReply ("ann@example.com", points)) } })
        {
            server.on ("GET", "/api/v5/favourites", ScriptedReply::json (R"({"data":{"total":2,"index":0,"loops":[{"LoopId":"L1","Points":3,"AudioUrl":"https://cdn/preview1.ogg"},{"LoopId":"L2","AudioUrl":"https://cdn/preview2.ogg"}]}})"));
        }

        // The order matters: the favourites need a session, and an entry can be marked only once
        // its page has loaded. Returns false at the first step that fails, so callers assert on it
        // before they buy.
        bool prepare()
        {
            if (! logIn())
                return false;

            auto& favourites = context().favourites();
            favourites.loadPage (1);

            if (! settle (favourites) || favourites.getPage() == nullptr)
                return false;

            // The page's waveform jobs log from the pool; they end before a test swaps loggers.
            const auto page = favourites.getPage();

            if (! runMessageLoopUntil ([&page]
                    { return std::all_of (page->matches.begin(), page->matches.end(), [] (const auto& m)
                          { return m->graphState == 2; }); }))
                return false;

            // Set by hand because no row exists here. Both a sale and a refusal have to clear it
            // again.
            entry ("L1").purchasePending = true;
            return true;
        }

        // Throws when the id is missing, since a reference cannot be empty; the test then fails at
        // once instead of reading an entry that is not there.
        QlsMatch& entry (const juce::String& loopId)
        {
            for (auto& m : context().favourites().getPage()->matches)
                if (m->loopId == loopId)
                    return *m;

            throw std::runtime_error ("no such entry");
        }

        /** Buys L1 for 3 points and waits for the completion; returns its arguments. */
        std::pair<bool, juce::String> buy (std::function<void()> inCompletion = {})
        {
            // The completion writes to these locals, so buy keeps the message loop running until
            // it has been called, for at most ten seconds.
            bool done = false;
            std::pair<bool, juce::String> outcome;
            BuyOperation::start (context(), "L1", 3, [&] (bool success, const juce::String& message)
                {
                    outcome = { success, message };
                    done = true;

                    // Runs inside the completion, which lets a test see the state at that very
                    // moment, before a re-read record can change it.
                    if (inCompletion)
                        inCompletion(); });
            EXPECT_TRUE (runMessageLoopUntil ([&]
                { return done; },
                10000));
            return outcome;
        }

        int points() { return context().userData().get().availablePoints; }
    };
}

TEST (Purchase, ASaleMarksTheLoopOwnedAndCostsItsPointsUntilTheRecordIsReread)
{
    PurchaseRig rig (5);
    rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full1.wav"}})"));
    // The re-read says 4 points, neither the 5 from the log-in nor the 2 left after the sale (5 -
    // 3), so seeing 4 can only mean the new record has arrived.
    auto refreshed = ScriptedReply::json (userReply ("ann@example.com", 4, "active"));
    // Holds the re-read back so that the locally reduced points can be seen first.
    refreshed.delayMs = 200;
    rig.server.on ("GET", userPath, refreshed);
    ASSERT_TRUE (rig.prepare());
    ASSERT_EQ (rig.points(), 5);

    int pointsAtCompletion = -1;
    const auto outcome = rig.buy ([&]
        { pointsAtCompletion = rig.points(); });

    EXPECT_TRUE (outcome.first);
    EXPECT_TRUE (outcome.second.isEmpty());
    EXPECT_EQ (pointsAtCompletion, 2);
    // Just the id is sent. The price passed to BuyOperation is used for the local points and is
    // not part of the request.
    EXPECT_EQ (rig.server.requestsTo (purchasePath).at (0).body, "loopId=L1");

    const auto& bought = rig.entry ("L1");
    EXPECT_TRUE (bought.owned);
    EXPECT_FALSE (bought.purchasePending);
    EXPECT_EQ (bought.audioUrl, "https://cdn/full1.wav");
    EXPECT_FALSE (rig.entry ("L2").owned);
    EXPECT_EQ (rig.entry ("L2").audioUrl, "https://cdn/preview2.ogg");

    // The re-read record replaces the local bookkeeping, silently.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.points() == 4; }));
    EXPECT_EQ (rig.context().userData().get().subscription, QuilloraUserData::active);
    EXPECT_TRUE (rig.control().isLoggedIn());
    // One request from the log-in and one re-read after the sale.
    EXPECT_EQ (rig.requestCount (userPath), 2);
}

TEST (Purchase, ALoopInTheFavouritesAndTheMatchResultsBecomesOwnedInBoth)
{
    PurchaseRig rig (5);
    rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full1.wav"}})"));
    ASSERT_TRUE (rig.prepare());

    // Results as a match run publishes them, with L1 among them.
    auto results = std::make_unique<QlsMatchData>();

    for (const auto* id : { "L0", "L1" })
    {
        auto match = std::make_unique<QlsMatch>();
        match->loopId = id;
        match->audioUrl = "https://cdn/preview.ogg";
        results->matches.push_back (std::move (match));
    }

    auto& matcher = rig.context().matcher();
    // Passing the matcher's current request is what gets these results published; data for an
    // outdated request would be dropped.
    matcher.setNewMatchData (std::move (results), matcher.getCurrentRequest());
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return matcher.getState() == MatchState::resultsReady; }));
    const auto published = matcher.getCurrentData();
    // The same loop is now pending in two separate entries, one on the favourites page and one in
    // the results, and a single sale has to settle both.
    published->matches[1]->purchasePending = true;

    EXPECT_TRUE (rig.buy().first);

    for (const QlsMatch* entry : { &rig.entry ("L1"), published->matches[1].get() })
    {
        EXPECT_TRUE (entry->owned);
        EXPECT_FALSE (entry->purchasePending);
        EXPECT_EQ (entry->audioUrl, "https://cdn/full1.wav");
    }

    EXPECT_FALSE (published->matches[0]->owned);
    EXPECT_EQ (published->matches[0]->audioUrl, "https://cdn/preview.ogg");
}

TEST (Purchase, ARefusalReturnsTheServicesMessageAndLeavesTheLoopAsItWas)
{
    PurchaseRig rig (5);
    rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"message":"Not enough points"})", 400));
    ASSERT_TRUE (rig.prepare());

    const auto outcome = rig.buy();

    EXPECT_FALSE (outcome.first);
    EXPECT_EQ (outcome.second, "Not enough points");
    EXPECT_FALSE (rig.entry ("L1").owned);
    // The mark goes even though nothing was bought, otherwise the entry would stay pending with no
    // purchase under way.
    EXPECT_FALSE (rig.entry ("L1").purchasePending);
    EXPECT_EQ (rig.entry ("L1").audioUrl, "https://cdn/preview1.ogg");
    EXPECT_EQ (rig.points(), 5);
    // Gives a wrongly started re-read the chance to show before the requests are counted; the one
    // expected is the log-in's.
    drainMessageLoop();
    EXPECT_EQ (rig.requestCount (userPath), 1) << "no re-read after a refusal";
}

TEST (Purchase, ASaleBeyondTheLocalPointsLeavesNoneAndRereadsNothing)
{
    // Two points against a price of three: the service decides, so the sale stands and the loop
    // becomes owned, while the local points stop at 0 instead of going to -1.
    PurchaseRig rig (2);
    rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full1.wav"}})"));
    ASSERT_TRUE (rig.prepare());

    EXPECT_TRUE (rig.buy().first);

    EXPECT_TRUE (rig.entry ("L1").owned);
    EXPECT_EQ (rig.points(), 0);
    EXPECT_EQ (rig.logged ("Insufficient points despite sale proceeding."), 1);
    drainMessageLoop();
    // With too few local points the sale is logged and no re-read follows, so the log-in's request
    // remains the only one.
    EXPECT_EQ (rig.requestCount (userPath), 1);
}

TEST (Purchase, WithoutASessionNothingIsBought)
{
    PurchaseRig rig (5);
    // prepare is left out, so nobody is logged in. The completion is still called, with false and
    // an empty message, and the service is never asked.
    const auto outcome = rig.buy();

    EXPECT_FALSE (outcome.first);
    EXPECT_TRUE (outcome.second.isEmpty());
    EXPECT_EQ (rig.requestCount (purchasePath), 0);
}

TEST (Purchase, AnInstanceClosedDuringASaleIgnoresItsOutcome)
{
    PurchaseRig rig (5);
    auto slowSale = ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full1.wav"}})");
    slowSale.delayMs = 200;
    rig.server.on ("POST", purchasePath, slowSale);
    ASSERT_TRUE (rig.prepare());

    bool called = false;
    // Started directly because buy would wait for a completion that must not come here.
    BuyOperation::start (rig.context(), "L1", 3, [&] (bool, const juce::String&)
        { called = true; });
    // Closing has to happen while the service is holding its reply, so the request must have
    // arrived first.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.requestCount (purchasePath) == 1; }));

    // Shut-down waits for the running sale; its outcome arrives after the instance has gone.
    rig.processor.reset();
    drainMessageLoop();
    EXPECT_FALSE (called);
}

//==============================================================================
TEST (UserRefresh, TheSameEmailUpdatesTheRecordSilently)
{
    LibraryRig rig;
    rig.server.on ("GET", userPath, ScriptedReply::json (userReply ("ann@example.com", 9, "canceled")));
    ASSERT_TRUE (rig.logIn());
    // The log-in used the rig's own record with 7 points; the 9 registered above is left for the
    // refresh.
    ASSERT_EQ (rig.context().userData().get().availablePoints, 7);

    rig.control().refreshUserDataAsync();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.context().userData().get().availablePoints == 9; }));

    EXPECT_EQ (rig.context().userData().get().subscription, QuilloraUserData::canceled);
    EXPECT_TRUE (rig.control().isLoggedIn());
}

TEST (UserRefresh, AnotherEmailOrAFailedCallLogsTheUserOut)
{
    // The first reply keeps the 7 points, so the email is the only difference that matters. The
    // second fails without any record, and it too is logged as a changed email.
    const ScriptedReply replies[] = {
        ScriptedReply::json (userReply ("bob@example.com", 7)),
        ScriptedReply::json ("{}", 500),
    };

    for (const auto& reply : replies)
    {
        LibraryRig rig;
        rig.server.on ("GET", userPath, reply);
        ASSERT_TRUE (rig.logIn());
        // Makes sure the log-in stored the credentials, so that their absence at the end is the
        // work of the log-out.
        ASSERT_TRUE (rig.context().credentialCache().getFile().existsAsFile());

        rig.control().refreshUserDataAsync();
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return ! rig.control().isLoggedIn(); }));

        EXPECT_EQ (rig.logged ("QlsUserControl::refreshWithNewUserDetails - email changed"), 1);
        EXPECT_EQ (rig.context().userData().get().email, "");
        EXPECT_FALSE (rig.context().credentialCache().getFile().existsAsFile()) << "every instance follows";
    }
}
