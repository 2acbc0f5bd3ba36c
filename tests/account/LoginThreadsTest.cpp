#include "SessionRig.h"
#include "account/QlsGuestAccount.h"
#include "account/QlsSocialLoginAndGetUserData.h"

#include <gtest/gtest.h>

using namespace qls::test;
using Result = QuilloraApi::LoginResultData;

//==============================================================================
TEST (LoginThreads, APasswordLoginIsNeverAGuestsAndItsSessionReachesTheFile)
{
    SessionRig rig;
    scriptAccountService (rig.server(), {}, "guest");
    rig.control.beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    EXPECT_EQ (rig.control.getLoginThread()->getThreadName(), "QlsUserDataLoginThread");
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedIn));

    const auto user = rig.user.get();
    EXPECT_TRUE (user.valid);
    EXPECT_FALSE (user.isGuest) << "the service's role does not make a password login a guest";
    EXPECT_EQ (user.availablePoints, 7);
    EXPECT_EQ (rig.control.getUsername(), "ann");
    EXPECT_EQ (rig.countRequests ("/api/v5/pluginAnalytics"), 1);
    EXPECT_EQ (rig.server().requestsTo ("/api/v5/pluginAnalytics").at (0).header ("token"), "ACCESS-1");
    EXPECT_EQ (rig.events.firstLogins, 1);

    bool parsed = false;
    const auto stored = QlsCredentialCache::parseFile (rig.cache.getFile().loadFileAsString(), parsed);
    EXPECT_EQ (stored.username, "ann");
    EXPECT_EQ (stored.refreshToken, "REFRESH-1");
}

TEST (LoginThreads, AGuestLoginIsAGuestAndIsNeverWrittenToTheFile)
{
    SessionRig rig;
    scriptAccountService (rig.server(), {}, "user");
    const auto guest = qls::GuestAccount::fromSettings (rig.service.settings);
    EXPECT_EQ (guest.user, "guest@quillora.local");

    rig.control.beginLoginWithNewCredentials (guest.user, guest.password, true);
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedIn));
    EXPECT_TRUE (rig.user.get().isGuest);
    EXPECT_FALSE (rig.cache.getFile().exists());
    EXPECT_EQ (ApiRig::multipartField (rig.server().requestsTo ("/api/v5/auth/getNonce").at (0).body, "user"), "guest@quillora.local");

    rig.service.settings.setValue ("user", "mine@example.com");
    rig.service.settings.setValue ("pass", "own-pass");
    EXPECT_EQ (qls::GuestAccount::fromSettings (rig.service.settings).user, "mine@example.com");
    EXPECT_EQ (qls::GuestAccount::fromSettings (rig.service.settings).password, "own-pass");
}

TEST (LoginThreads, ARefreshTokenLoginIsNeverAGuestAndNeverWritesTheFile)
{
    SessionRig rig;
    scriptAccountService (rig.server(), {}, "guest");
    ASSERT_TRUE (rig.control.beginLoginWithRefreshToken ({ "SAVED-R", "ann" }));
    EXPECT_EQ (rig.control.getLoginThread()->getThreadName(), "QlsUserDataRefreshThread");
    EXPECT_FALSE (rig.control.beginLoginWithRefreshToken ({ "SAVED-R", "ann" })) << "one login at a time";
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedIn));

    EXPECT_FALSE (rig.user.get().isGuest);
    EXPECT_FALSE (rig.cache.getFile().exists());
    EXPECT_EQ (ApiRig::multipartField (rig.server().requestsTo ("/api/v5/auth/refreshsession").at (0).body, "token"), "SAVED-R");
    EXPECT_EQ (rig.control.getAccessToken().tokenHeader, "token:ACCESS-2");
}

TEST (LoginThreads, FailedLoginsTellTheUserOnceAndLeaveTheStateLoggedOut)
{
    struct Case
    {
        const char* name;
        Overrides overrides;
        bool refreshLogin;
        const char* notice; // nullptr: none
        bool analyticsSent;
    };

    const Case cases[] = {
        { "user data fails", { { "GET /api/v5/getUser", ScriptedReply::text ("no", 500) } }, false, "Server error during login", true },
        { "refresh refused", { { "POST /api/v5/auth/refreshsession", ScriptedReply::text ("", 400) } }, true, "User not recognised", true },
        { "password refused", { { "POST /api/v5/auth/login", ScriptedReply::text ("", 401) } }, false, "User details not recognized", true },
        { "short-lived token", { { "POST /api/v5/auth/login", ScriptedReply::json (ApiRig::loginReply (5000)) } }, false, "Login failed", true },
        { "version refused", { { "GET /api/version", ScriptedReply::json (R"({"active":["v4"],"current":"v6"})") } }, true, nullptr, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SessionRig rig;
        scriptAccountService (rig.server(), c.overrides);
        CapturingLogger log;

        if (c.refreshLogin)
            rig.control.beginLoginWithRefreshToken ({ "R", "ann" });
        else
            rig.control.beginLoginWithNewCredentials ("ann@example.com", "pw", false);

        ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedOut));
        const auto notices = rig.notices();

        if (c.notice != nullptr)
        {
            EXPECT_EQ (notices.size(), 1) << notices.joinIntoString ("|");
            EXPECT_TRUE (notices.contains (c.notice)) << notices.joinIntoString ("|");
        }
        else
        {
            for (const auto* text : { "Server error during login", "User not recognised", "Login failed", "Login abandoned" })
                EXPECT_FALSE (notices.contains (text)) << text;
        }

        EXPECT_EQ (rig.countRequests ("/api/v5/pluginAnalytics") > 0, c.analyticsSent);
        EXPECT_EQ (rig.events.firstLogins, 0);
        EXPECT_FALSE (rig.cache.getFile().exists());

        if (juce::String (c.name) == "version refused")
        {
            EXPECT_EQ (rig.countRequests ("/api/v5/auth/refreshsession"), 0);
        }

        if (juce::String (c.name) == "user data fails")
        {
            EXPECT_EQ (log.count ("Attempt to get UserData failed after apparently successful log on."), 1);
        }
    }
}

//==============================================================================
namespace
{
    void scriptSocial (LoopbackServer& server, std::vector<ScriptedReply> checks)
    {
        server.on ("POST", "/api/v5/auth/storeSocialLoginToken", ScriptedReply::json ("{}"));

        for (auto& reply : checks)
            server.on ("POST", "/api/v5/auth/checkSocialLogin", reply);
    }
}

TEST (SocialLogin, OpensTheProvidersPageAndLogsInWhenTheBrowserConfirms)
{
    SessionRig rig;
    scriptAccountService (rig.server(), {}, "user");
    scriptSocial (rig.server(), { ScriptedReply::json ("{}"), ScriptedReply::json (ApiRig::loginReply (3600000, "ACCESS-S", "REFRESH-S")) });
    FakeBrowser browser;

    auto cancel = rig.control.beginSocialLogin (qls::LoginProvider::google);
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::socialLoginRunning);
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedIn));

    const auto id = juce::String (rig.server().requestsTo ("/api/v5/auth/storeSocialLoginToken").at (0).body).fromFirstOccurrenceOf ("pluginId=", false, false);
    EXPECT_EQ (id.length(), 8);
    EXPECT_EQ (browser.openedPages(), juce::StringArray (rig.server().baseUrl() + "plugin/" + id + "/GL"));
    EXPECT_EQ (rig.countRequests ("/api/v5/auth/checkSocialLogin", "lastCall=true"), 0);
    EXPECT_EQ (rig.countRequests ("/api/v5/pluginAnalytics"), 1);
    EXPECT_EQ (QlsCredentialCache::parseFile (rig.cache.getFile().loadFileAsString(), *std::make_unique<bool>().get()).refreshToken, "REFRESH-S");

    EXPECT_FALSE (cancel()) << "nothing left to cancel once the thread has finished";
    EXPECT_EQ (rig.control.getLoginState(), QlsUserControl::loggedIn);
}

TEST (SocialLogin, LeftAloneInTheBrowserItIsAbandonedAtTheDeadlineWithOneLastCall)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    scriptSocial (rig.server(), { ScriptedReply::json ("{}") });
    FakeBrowser browser;
    rig.control.setSocialLoginDeadline (2500);

    rig.control.beginSocialLogin (qls::LoginProvider::facebook);
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedOut));

    EXPECT_GE (rig.countRequests ("/api/v5/auth/checkSocialLogin", "lastCall=false"), 2);
    EXPECT_EQ (rig.countRequests ("/api/v5/auth/checkSocialLogin", "lastCall=true"), 1);
    EXPECT_EQ (rig.countRequests ("/api/v5/pluginAnalytics"), 0) << "an abandoned login sends no analytics";
    EXPECT_TRUE (rig.notices().contains ("Login abandoned"));
}

TEST (SocialLogin, ACancelDuringTheFirstWaitSendsNoPoll)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    scriptSocial (rig.server(), { ScriptedReply::json ("{}") });
    FakeBrowser browser;

    auto cancel = rig.control.beginSocialLogin (qls::LoginProvider::google);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return browser.opened.load(); }));
    EXPECT_TRUE (cancel());
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedOut));

    EXPECT_EQ (rig.countRequests ("/api/v5/auth/checkSocialLogin", "lastCall=false"), 0);
    EXPECT_EQ (rig.countRequests ("/api/v5/auth/checkSocialLogin", "lastCall=true"), 1);
    EXPECT_TRUE (rig.notices().contains ("Login abandoned"));
}

TEST (SocialLogin, APageThatCannotBeOpenedFailsTheLogin)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    scriptSocial (rig.server(), { ScriptedReply::json ("{}") });
    FakeBrowser browser;
    browser.opens = false;
    CapturingLogger log;

    rig.control.beginSocialLogin (qls::LoginProvider::apple);
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedOut));
    EXPECT_EQ (log.count ("Could not open social login URL!"), 1);
    EXPECT_TRUE (rig.notices().contains ("Login failed"));
    EXPECT_EQ (rig.countRequests ("/api/v5/auth/checkSocialLogin"), 0);
}

TEST (SocialLogin, AThreadDeletedWhileWaitingSendsTheLastCallAndNeverReports)
{
    ApiRig service;
    scriptAccountService (service.server);
    scriptSocial (service.server, { ScriptedReply::json ("{}") });
    FakeBrowser browser;
    CapturingLogger log;
    std::atomic<int> reports { 0 };

    auto thread = std::make_unique<QlsSocialLoginAndGetUserData> (service.api, "ABCDEFGH", qls::LoginProvider::google, [&] (Result, QuilloraUserData)
        { ++reports; });
    thread->startThread();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return browser.opened.load(); }));
    thread.reset();
    drainMessageLoop();

    EXPECT_EQ (log.count ("Social login polling wait interrupted"), 1);
    EXPECT_EQ (service.server.requestsTo ("/api/v5/auth/checkSocialLogin").size(), 1u);
    EXPECT_EQ (service.server.requestsTo ("/api/v5/auth/checkSocialLogin").at (0).body, "pluginId=ABCDEFGH&lastCall=true");
    EXPECT_EQ (reports.load(), 0);
}

TEST (SocialLogin, ASecondSocialLoginReplacesTheFirstWhichNeverReports)
{
    SessionRig rig;
    scriptAccountService (rig.server());
    scriptSocial (rig.server(), { ScriptedReply::json ("{}") });
    FakeBrowser browser;

    auto firstCancel = rig.control.beginSocialLogin (qls::LoginProvider::google);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return browser.opened.load(); }));
    auto secondCancel = rig.control.beginSocialLogin (qls::LoginProvider::facebook);

    EXPECT_FALSE (firstCancel()) << "the first login is no longer the control's";
    EXPECT_TRUE (secondCancel());
    ASSERT_TRUE (rig.waitForState (QlsUserControl::loggedOut));
    drainMessageLoop();
    EXPECT_EQ (rig.notices().size(), 1) << rig.notices().joinIntoString ("|");
}
