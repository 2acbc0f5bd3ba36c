/*
 * Drives a QlsUserControl against a scripted account service and checks when an access token is
 * renewed, what ends a session, and what each ending leaves in the control, in the credential file
 * and on the service. Most tests skip the login: startSession hands completeLogin a finished
 * result, and the expiry chosen there decides whether getAccessToken or a logout renews first.
 * Replies are scripted before the call that needs them. Work that finishes on the message thread
 * or in the background is awaited with runMessageLoopUntil. The last test logs in to a real local
 * service instead, as only that can show a refresh token being refused after logout.
 */
#include "SessionRig.h"
#include "support/LocalService.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qls::test;
using Result = QuilloraApi::LoginResultData;

namespace
{
    /** Puts the control straight into a session with the given token expiry, the way a login
        thread's report does. */
    void startSession (QlsUserControl& control, juce::int64 expiry, const juce::String& refresh = "REFRESH-1")
    {
        Result result;
        result.result = Result::success;
        result.expiry = expiry;
        // The string holds a header's name and value, so a request made with it carries a "token"
        // header of ACCESS-1. Renewals are scripted to give ACCESS-2, which lets a test tell an
        // old token from a renewed one.
        result.tokenHeader = "token:ACCESS-1";
        result.refreshToken = refresh;
        result.username = "ann";
        QuilloraUserData user;
        user.valid = true;
        user.isGuest = false;
        user.email = "ann@example.com";
        control.completeLogin (result, user);
    }
}

//==============================================================================
TEST (UserControl, TwoCallersOfAnExpiringTokenShareOneRenewal)
{
    SessionRig rig;
    auto slowRenewal = ScriptedReply::json (ApiRig::loginReply (3600000, "ACCESS-2", "REFRESH-2"));
    slowRenewal.delayMs = 300; // both callers are inside getAccessToken while the renewal runs
    scriptAccountService (rig.server(), { { "POST /api/v5/auth/refreshsession", slowRenewal } });
    // Five seconds to live is under the ten-second limit, so a call that finds this token has to
    // renew it.
    startSession (rig.control, juce::Time::currentTimeMillis() + 5000);

    QlsAccessToken first, second;
    std::thread a ([&]
        { first = rig.control.getAccessToken(); });
    std::thread b ([&]
        { second = rig.control.getAccessToken(); });
    // Both threads write their result without a lock, so first and second may be read only after
    // the joins.
    a.join();
    b.join();

    // A single request means that one caller took over the other's result. A second renewal would
    // have shown up here as a count of 2.
    EXPECT_EQ (rig.server().requestsTo ("/api/v5/auth/refreshsession").size(), 1u);
    EXPECT_EQ (first.tokenHeader, "token:ACCESS-2");
    EXPECT_EQ (second.tokenHeader, "token:ACCESS-2");
    EXPECT_EQ (first.expiry, second.expiry);
    EXPECT_EQ (ApiRig::multipartField (rig.server().requestsTo ("/api/v5/auth/refreshsession").at (0).body, "token"), "REFRESH-1");
    EXPECT_TRUE (rig.server().requestsTo ("/api/version").empty()) << "a renewal does not check the version";
    EXPECT_FALSE (rig.cache.getFile().exists()) << "a renewal never writes the file";
}

TEST (UserControl, ATokenIsRenewedOnlyBelowTenSecondsToLive)
{
    struct Case
    {
        // Time to live at the moment of the call. The values sit on both sides of the limit:
        // exactly 10000 ms is still enough, 9999 ms is not, and a token that ran out 1 ms ago is
        // renewed like one about to expire.
        juce::int64 remainingMs;
        size_t renewals;
    };

    for (const auto c : { Case { 10000, 0 }, Case { 9999, 1 }, Case { -1, 1 } })
    {
        SCOPED_TRACE (c.remainingMs);
        // Each case gets its own rig, so its request count starts at zero and no session carries
        // over.
        SessionRig rig;
        scriptAccountService (rig.server());
        const juce::int64 now = 1900000000000;
        // The clock stands still so that the remaining time is exact. With the real clock, one
        // millisecond between startSession and getAccessToken would turn the 10000 case into 9999
        // and cause a renewal.
        rig.control.setClock ([now]
            { return now; });
        startSession (rig.control, now + c.remainingMs);

        const auto token = rig.control.getAccessToken();
        EXPECT_EQ (rig.server().requestsTo ("/api/v5/auth/refreshsession").size(), c.renewals);
        EXPECT_EQ (token.tokenHeader, c.renewals == 0 ? "token:ACCESS-1" : "token:ACCESS-2");
    }
}

TEST (UserControl, ARefusedRenewalLogsOutEverywhere)
{
    SessionRig rig;
    // Status 400 is the service refusing the refresh token itself, unlike the 503 of the next
    // test, which says nothing about the token.
    scriptAccountService (rig.server(), { { "POST /api/v5/auth/refreshsession", ScriptedReply::text ("", 400) } });
    startSession (rig.control, juce::Time::currentTimeMillis() + 5000);
    // completeLogin does not write the credential file, so it is stored here to give the logout
    // something to delete.
    rig.cache.storeCredentials ("ann", "REFRESH-1");
    ASSERT_TRUE (rig.cache.getFile().exists());

    const auto token = rig.control.getAccessToken();
    // The caller gets an empty token with expiry -1, and the control is already logged out when
    // the call returns. Only the file's deletion has to wait for the message loop.
    EXPECT_TRUE (token.tokenHeader.isEmpty());
    EXPECT_EQ (token.expiry, -1);
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_FALSE (rig.user.get().valid);

    // The logout is posted to the message thread; it deletes the file the other instances watch.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return ! rig.cache.getFile().exists(); }));
}

TEST (UserControl, ARenewalThatFailsOtherwiseKeepsTheSession)
{
    SessionRig rig;
    scriptAccountService (rig.server(), { { "POST /api/v5/auth/refreshsession", ScriptedReply::text ("", 503) } });
    const auto expiry = juce::Time::currentTimeMillis() + 5000;
    startSession (rig.control, expiry);

    // The old token still has about five seconds to live, so it is handed out with its expiry
    // unchanged instead of ending the session over a passing failure.
    const auto token = rig.control.getAccessToken();
    EXPECT_EQ (token.tokenHeader, "token:ACCESS-1");
    EXPECT_EQ (token.expiry, expiry);
    EXPECT_TRUE (rig.control.isLoggedIn());
}

TEST (UserControl, NoTokenOutsideASessionAndNoRenewalWithoutARefreshToken)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    // The logger has to exist before the call below, or the line counted afterwards would be
    // missed.
    CapturingLogger log;
    EXPECT_TRUE (rig.control.getAccessToken().tokenHeader.isEmpty());
    EXPECT_EQ (log.count ("QlsUserControl::getAccessToken() called when !isLoggedIn()"), 1);

    // The token is about to expire and there is no refresh token to renew it with, so
    // getAccessToken logs out without asking the service.
    startSession (rig.control, juce::Time::currentTimeMillis() + 5000, {});
    rig.control.getAccessToken();
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_TRUE (rig.server().requestsTo ("/api/v5/auth/refreshsession").empty());
}

TEST (UserControl, AnAuthFailureLogsOutAndDeletesTheFile)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);
    rig.cache.storeCredentials ("ann", "REFRESH-1");

    // The failure is reported from a thread other than the message thread. No message loop runs
    // before the checks, so the state and the file must both be settled when the call returns.
    std::thread worker ([&]
        { rig.control.notifyTokenAuthFail(); });
    worker.join();

    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_FALSE (rig.cache.getFile().exists());
    EXPECT_TRUE (rig.control.getAccessToken().tokenHeader.isEmpty());
    EXPECT_EQ (rig.events.logouts, 0) << "loggedOut is for logouts of other instances";
}

TEST (UserControl, FirstLoginCompletedIsSentOncePerInstance)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    EXPECT_TRUE (rig.control.isFirstLoginPending());
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);
    // Logging out in between makes the second startSession a new login from the logged-out state.
    // It must not raise the count again.
    rig.control.logoutUser();
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);

    EXPECT_EQ (rig.events.firstLogins, 1);
    EXPECT_FALSE (rig.control.isFirstLoginPending());
}

TEST (UserControl, AnUnreadableFileTwiceInARowLogsOut)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);

    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (rig.cache.getFile().replaceWithText ("%%% " + juce::String (i)));
        // Both passes write different text and push the file's time further ahead, 10 s and then
        // 20 s, so each check sees a changed file even if both writes fall within one tick of the
        // file system's clock.
        ASSERT_TRUE (rig.cache.getFile().setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() + 10000 * (i + 1))));
        // Called directly, so the test does not depend on when the cache's timer fires.
        rig.cache.timerCallback();
    }

    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_FALSE (rig.cache.getFile().exists()) << "the logout removes the unreadable file";
}

//==============================================================================
TEST (UserControl, TheUsersLogOutEndsTheSessionOnTheServiceWithoutWaitingForIt)
{
    SessionRig rig;
    auto slowLogout = ScriptedReply::json (R"({"message":"Logged out"})");
    slowLogout.delayMs = 2000;
    scriptAccountService (rig.server());
    rig.server().on ("POST", "/api/v5/auth/logout", slowLogout);
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    rig.control.logoutUser();
    // The limit is half of the scripted delay of 2000 ms, so a logout that waited for the answer
    // could not pass.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 1000.0) << "the panel changes before the service answers";
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return ! rig.server().requestsTo ("/api/v5/auth/logout").empty(); },
        10000));
    // The request carries the ended session's access token although the control itself no longer
    // holds a session by then.
    EXPECT_EQ (rig.server().requestsTo ("/api/v5/auth/logout").front().header ("token"), "ACCESS-1");
}

TEST (UserControl, AnExpiredTokenIsRenewedToLogOutAndAFailureThereChangesNothing)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    rig.server().on ("POST", "/api/v5/auth/logout", ScriptedReply::json (R"({"message":"down"})", 503));
    // Two seconds to live is below the renewal limit, so the logout has to fetch ACCESS-2 before
    // it can end the session on the service.
    startSession (rig.control, juce::Time::currentTimeMillis() + 2000);
    rig.control.logoutUser();

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return ! rig.server().requestsTo ("/api/v5/auth/logout").empty(); },
        10000));
    ASSERT_EQ (rig.server().requestsTo ("/api/v5/auth/refreshsession").size(), 1u);
    EXPECT_NE (rig.server().requestsTo ("/api/v5/auth/refreshsession").at (0).body.find ("REFRESH-1"), std::string::npos);
    EXPECT_EQ (rig.server().requestsTo ("/api/v5/auth/logout").front().header ("token"), "ACCESS-2");
    // The condition is never true, so the loop runs for the full 200 ms. That gives the 503 answer
    // time to arrive before the state and the notices are checked.
    runMessageLoopUntil ([]
        { return false; },
        200);
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_TRUE (rig.notices().isEmpty());
}

TEST (UserControl, RefusedTokensTheGuestAndASwitchOfServerLogOutHereOnly)
{
    // A token the service refused cannot end anything there, ending the shared guest
    // account's sessions would log out every guest, and nothing of a session may reach the
    // server switched to.
    SessionRig rig;
    scriptAccountService (rig.server());
    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);
    rig.control.notifyTokenAuthFail();

    Result guest;
    guest.result = Result::success;
    guest.expiry = juce::Time::currentTimeMillis() + 3600000;
    guest.tokenHeader = "token:GUEST-ACCESS";
    guest.refreshToken = "GUEST-REFRESH";
    guest.username = "guest";
    QuilloraUserData guestUser;
    guestUser.valid = true;
    // This flag is what sets the session apart from the others here, which end on the service when
    // the user logs out.
    guestUser.isGuest = true;
    guestUser.email = "guest@quillora.local";
    rig.control.completeLogin (guest, guestUser);
    rig.control.logoutUser();

    startSession (rig.control, juce::Time::currentTimeMillis() + 3600000);
    rig.control.logoutUser();
    // The server changes after logoutUser returns but before the message loop runs, while the
    // logout request may still be waiting to be sent.
    rig.service.settings.setValue ("devApiBase", "http://127.0.0.1:9/api/");

    // Half a second for a wrongly sent request to arrive. Checked at once, the list could be empty
    // merely because the request was still on its way.
    runMessageLoopUntil ([]
        { return false; },
        500);
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);
    EXPECT_TRUE (rig.server().requestsTo ("/api/v5/auth/logout").empty());
}

TEST (UserControl, AfterTheUsersLogOutTheOldRefreshTokenIsRefusedByTheLocalService)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service";

    LocalService service;
    ASSERT_TRUE (service.isRunning());
    // Declared after the service and so destroyed before it: the control is gone by the time the
    // service stops.
    SessionRig rig;
    rig.service.settings.setValue ("devApiBase", service.apiBase());
    rig.service.settings.setValue ("devWebBase", service.webBase());
    const juce::String email = "subscriber@quillora.local";

    rig.control.beginLoginWithNewCredentials (email, service.password (email), false);
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedIn, 20000));
    // A copy of the credential file, as someone could have taken it before the log-out.
    bool parsed = false;
    const auto file = QlsCredentialCache::parseFile (rig.cache.getFile().loadFileAsString(), parsed);
    ASSERT_TRUE (parsed);
    const RefreshToken copied { file.refreshToken, file.username };
    ASSERT_TRUE (copied.refreshToken.isNotEmpty());
    // Kept from before the logout, since the control hands out no token afterwards. The check
    // below shows that it works now, so its later refusal can be put down to the logout.
    const auto access = rig.control.getAccessToken();
    ASSERT_TRUE (rig.service.api.getUserData (access).valid);

    rig.control.logoutUser();
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedOut);

    // The access token's refusal shows that the service has ended the session; asking with the
    // refresh token before that would renew it.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return ! rig.service.api.getUserData (access).valid; },
        10000));
    EXPECT_EQ (rig.service.api.refreshSession (copied).result, Result::refused);
}
