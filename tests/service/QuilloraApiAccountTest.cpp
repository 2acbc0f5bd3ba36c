/*
 * Checks the account calls of rig.api, from login through session refresh and social login to user
 * data and analytics, against a scripted server. A test queues replies on rig.server by method and
 * path, makes the call, then compares the decoded result and the requests the server recorded.
 * Several replies queued for one path are used in the order they were added, so the order of calls
 * within a test matters. Login is a chain of version check, nonce request and login request, and
 * different tests break that chain at different steps. What is logged is read back through a
 * capturing logger or a real log file.
 */
#include "ApiRig.h"
#include "core/QlsLogger.h"
#include "service/QlsHmac.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    const char* const password = "correct horse battery staple";
    const char* const nonce = "N0NCE-5f3a9c";
    // The log test expects the first four characters, "ACCE", to appear in the log and the whole
    // text not to, so a new value here needs that expectation changed too.
    const char* const accessToken = "ACCESS-TOKEN-0123456789";
    const char* const refreshToken = "REFRESH-0123456789";

    // Queues one reply for each step of a successful login, so a rig prepared this way serves a
    // single login call. The default lifetime is 3600000 ms, one hour; a caller passes a small
    // value to get a token that is accepted by the server but too short-lived for the client.
    void scriptGoodLogin (ApiRig& rig, juce::int64 expiresInMs = 3600000)
    {
        rig.scriptVersionOk();
        // The reply carries two separate values: the nonce itself, which goes into the hash, and
        // its _id, which the client must send back.
        rig.server.on ("POST", "/api/v5/auth/getNonce", ScriptedReply::json (std::string (R"({"nonce":")") + nonce + R"(","_id":"ID-77"})"));
        rig.server.on ("POST", "/api/v5/auth/login", ScriptedReply::json (ApiRig::loginReply (expiresInMs, accessToken, refreshToken)));
    }
}

TEST (QuilloraApiLogin, SendsTheNonceIdAndTheHmacAndDecodesTheSession)
{
    ApiRig rig;
    scriptGoodLogin (rig);
    const auto result = rig.api.login ("ann@example.com", password);

    EXPECT_EQ (result.result, 0);
    EXPECT_EQ (result.tokenHeader, juce::String ("token:") + accessToken);
    EXPECT_EQ (result.refreshToken, refreshToken);
    EXPECT_EQ (result.username, "ann");
    // The expiry is an absolute time in milliseconds, so it is compared with the current clock
    // rather than with the lifetime that was scripted.
    EXPECT_GT (result.expiry, juce::Time::currentTimeMillis());

    const auto nonceRequest = rig.server.requestsTo ("/api/v5/auth/getNonce").at (0);
    EXPECT_EQ (ApiRig::multipartField (nonceRequest.body, "user"), "ann@example.com");
    const auto contentType = nonceRequest.header ("Content-Type");
    // The 9 is the length of "boundary=", so what is left is the bare boundary that separates the
    // parts of the body.
    const auto boundary = contentType.substr (contentType.find ("boundary=") + 9);
    EXPECT_TRUE (juce::String (boundary).containsOnly ("0123456789abcdef")) << boundary;
    // The closing delimiter is the boundary plus six characters: two dashes before it, two after
    // it and the line break. Finding its last occurrence at exactly size minus that length proves
    // that the body ends there, with nothing after it.
    EXPECT_EQ (nonceRequest.body.rfind ("--" + boundary + "--\r\n"), nonceRequest.body.size() - boundary.size() - 6);

    const auto loginRequest = rig.server.requestsTo ("/api/v5/auth/login").at (0);
    const auto& body = loginRequest.body;
    EXPECT_EQ (ApiRig::multipartField (body, "user"), "ann@example.com");
    // The expected hash is recomputed here from the password and the nonce text. The field named
    // nonce, by contrast, carries the _id "ID-77", so mixing up the two values fails one of these
    // checks.
    EXPECT_EQ (ApiRig::multipartField (body, "hash"), qls::hmacSha256Hex (password, nonce).toStdString());
    EXPECT_EQ (ApiRig::multipartField (body, "nonce"), "ID-77");
    // The version is written out as a literal, so a new plug-in version has to be entered here as
    // well.
    EXPECT_EQ (ApiRig::multipartField (body, "version"), "v2.0.5");
    // Comparing the offsets of the part names pins the order user, hash, nonce, version, which the
    // field lookups above would not notice.
    EXPECT_LT (body.find ("name=\"user\""), body.find ("name=\"hash\""));
    EXPECT_LT (body.find ("name=\"hash\""), body.find ("name=\"nonce\""));
    EXPECT_LT (body.find ("name=\"nonce\""), body.find ("name=\"version\""));
}

// Runs every kind of exchange that carries a credential through a real log file, then searches the
// file for each secret. The nonce and the hash count as secrets here, as do the social login id
// and both tokens.
TEST (QuilloraApiLogin, TheLogFileHoldsNoCredential)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("secrets-check.log");
    {
        // The inner block limits the logger's life, so it has been destroyed by the time the file
        // is read back below.
        QlsLogger logger (file);
        juce::Logger::setCurrentLogger (&logger);
        ApiRig rig;
        scriptGoodLogin (rig);
        rig.server.on ("POST", "/api/v5/auth/refreshsession", ScriptedReply::json (ApiRig::loginReply (3600000, accessToken, refreshToken)));
        rig.server.on ("POST", "/api/v5/auth/checkSocialLogin", ScriptedReply::json (ApiRig::loginReply (3600000, accessToken, refreshToken)));
        rig.server.on ("GET", "/api/v5/getUser", ScriptedReply::json (R"({"data":{"role":"user","email":"ann@example.com"}})"));
        // A refused request with a plain text body brings the error path into the log as well as
        // the successful exchanges.
        rig.server.on ("POST", "/api/v5/pluginAnalytics", ScriptedReply::text ("nope", 500));

        const auto login = rig.api.login ("ann@example.com", password);
        ASSERT_EQ (login.result, 0);
        EXPECT_EQ (rig.api.refreshSession ({ refreshToken, "ann" }).result, 0);
        EXPECT_EQ (rig.api.checkSocialLogin ("SOCIAL12", false).result, 0);
        // The later calls reuse the header text from the login result, so the token they send is
        // the same one the log is searched for.
        const QlsAccessToken token { login.expiry, login.tokenHeader };
        EXPECT_TRUE (rig.api.getUserData (token).valid);
        rig.api.sendPluginAnalytics ({}, token);
        // JUCE holds the current logger as a plain pointer and does not own it, so it is cleared
        // while the local logger still exists.
        juce::Logger::setCurrentLogger (nullptr);
    }

    const auto text = file.loadFileAsString();
    // Without this check an empty or unwritten log would pass all the searches for absent text
    // below.
    ASSERT_TRUE (text.contains ("auth/login")) << "the exchanges were logged";
    EXPECT_TRUE (text.contains ("Token               : ACCE"));
    EXPECT_FALSE (text.contains (password));
    EXPECT_FALSE (text.contains (nonce));
    EXPECT_FALSE (text.contains (qls::hmacSha256Hex (password, nonce)));
    EXPECT_FALSE (text.contains (refreshToken));
    EXPECT_FALSE (text.contains (accessToken));
    EXPECT_FALSE (text.contains ("SOCIAL12"));
}

// Separates refusals from failures. A 404 for the nonce or a 401 for the login gives result 1 with
// a message for the user, while server errors and malformed replies give result 4 with an empty
// message. In each case the expiry is -1 and the token header is empty.
TEST (QuilloraApiLogin, RefusalsAndFailures)
{
    struct Case
    {
        const char* name;
        int nonceStatus;
        const char* nonceBody;
        int loginStatus;
        const char* loginBody;
        int expectedResult;
        const char* message;
    };
    // The nonce columns decide whether the login columns matter: a row with nonce status 404 or
    // 500 fails at the first request, so its login reply is only filler.
    const Case cases[] = {
        { "unknown user", 404, "{}", 200, "{}", 1, "No user found, check for confirmation email" },
        { "wrong password", 200, R"({"nonce":"n","_id":"i"})", 401, R"({"message":"no"})", 1, "User details not recognized" },
        { "nonce reply malformed", 200, R"({"nonce":5})", 200, "{}", 4, "" },
        { "nonce server error", 500, "{}", 200, "{}", 4, "" },
        { "login server error", 200, R"({"nonce":"n","_id":"i"})", 502, "{}", 4, "" },
        { "login reply malformed", 200, R"({"nonce":"n","_id":"i"})", 200, R"({"token":"t"})", 4, "" },
    };

    for (const auto& c : cases)
    {
        // A new logger and a new rig for each row keep log counts and queued replies from carrying
        // over into the next case.
        CapturingLogger log;
        ApiRig rig;
        rig.scriptVersionOk();
        rig.server.on ("POST", "/api/v5/auth/getNonce", ScriptedReply::json (c.nonceBody, c.nonceStatus));
        rig.server.on ("POST", "/api/v5/auth/login", ScriptedReply::json (c.loginBody, c.loginStatus));

        const auto r = rig.api.login ("ann", "pw");
        EXPECT_EQ (r.result, c.expectedResult) << c.name;
        EXPECT_EQ (r.message, c.message) << c.name;
        EXPECT_EQ (r.expiry, -1) << c.name;
        EXPECT_TRUE (r.tokenHeader.isEmpty()) << c.name;

        // Of all the rows only the malformed nonce reply, {"nonce":5}, meets these conditions:
        // result 4, status 200 and a 5 in the body. There the number in place of a text must be
        // logged as an exception exactly once.
        if (c.expectedResult == 4 && c.nonceStatus == 200 && juce::String (c.nonceBody).contains ("5"))
        {
            EXPECT_EQ (log.count ("Exception during token generation."), 1) << c.name;
        }
    }
}

// An empty password does not stop the login locally. The request still goes out, with an empty
// hash field in place of an HMAC, and the server's 401 decides the outcome.
TEST (QuilloraApiLogin, EmptyPasswordSendsAnEmptyHash)
{
    ApiRig rig;
    rig.scriptVersionOk();
    rig.server.on ("POST", "/api/v5/auth/getNonce", ScriptedReply::json (R"({"nonce":"n","_id":"i"})"));
    rig.server.on ("POST", "/api/v5/auth/login", ScriptedReply::json (R"({"message":"bad"})", 401));
    const auto r = rig.api.login ("ann", "");
    EXPECT_EQ (r.result, 1);
    EXPECT_EQ (r.message, "User details not recognized");
    EXPECT_EQ (ApiRig::multipartField (rig.server.requestsTo ("/api/v5/auth/login").at (0).body, "hash"), "");
}

TEST (QuilloraApiLogin, ATenSecondTokenIsTooShortLivedAndAFailedCheckSendsNothing)
{
    ApiRig rig;
    // Ten seconds of life is not enough: by the time the client looks at the expiry, less than
    // that is left. The result is 7, yet the token header is still filled in, unlike in the
    // failures above.
    scriptGoodLogin (rig, 10000);
    const auto r = rig.api.login ("ann", "pw");
    EXPECT_EQ (r.result, 7);
    EXPECT_TRUE (r.tokenHeader.isNotEmpty());

    // A second rig is needed because the first one has a good version reply queued. Here the
    // server offers v4 and v6 but not v5, the version in the request paths, and login must end
    // with 2 before it asks for a nonce.
    ApiRig refused;
    refused.server.on ("GET", "/api/version", ScriptedReply::json (R"({"active":["v4"],"current":"v6"})"));
    refused.server.on ("GET", "/api/plugin_version", ScriptedReply::json (R"({"current":"2","previous":[],"active":[]})"));
    EXPECT_EQ (refused.api.login ("ann", "pw").result, 2);
    EXPECT_TRUE (refused.server.requestsTo ("/api/v5/auth/getNonce").empty());
}

//==============================================================================
TEST (QuilloraApiSession, RefreshSendsTheSavedLoginAndMapsStatuses)
{
    ApiRig rig;
    // The three replies answer the three calls below in turn: 200 gives result 0, 400 gives 1 for
    // a refused login, and 500 gives 4 for a failure.
    rig.server.on ("POST", "/api/v5/auth/refreshsession", ScriptedReply::json (ApiRig::loginReply (3600000)));
    rig.server.on ("POST", "/api/v5/auth/refreshsession", ScriptedReply::json ("{}", 400));
    rig.server.on ("POST", "/api/v5/auth/refreshsession", ScriptedReply::json ("{}", 500));

    EXPECT_EQ (rig.api.refreshSession ({ "R1", "ann" }).result, 0);
    EXPECT_EQ (rig.api.refreshSession ({ "R1", "ann" }).result, 1);
    const auto failed = rig.api.refreshSession ({ "R1", "ann" });
    EXPECT_EQ (failed.result, 4);
    EXPECT_EQ (failed.expiry, -1);

    const auto body = rig.server.requestsTo ("/api/v5/auth/refreshsession").at (0).body;
    EXPECT_EQ (ApiRig::multipartField (body, "user"), "ann");
    EXPECT_EQ (ApiRig::multipartField (body, "token"), "R1");
    EXPECT_TRUE (rig.server.requestsTo ("/api/version").empty()) << "a refresh does not check the version itself";
}

TEST (QuilloraApiSession, SocialLoginStoresPollsAndGivesUp)
{
    ApiRig rig;
    rig.server.on ("POST", "/api/v5/auth/storeSocialLoginToken", ScriptedReply::json ("{}"));
    rig.server.on ("POST", "/api/v5/auth/storeSocialLoginToken", ScriptedReply::json ("{}", 500));
    // Result 6 means the sign-in is still pending: the id has been stored, but no session exists
    // yet. The same value comes back from polling until a login reply arrives.
    EXPECT_EQ (rig.api.storeSocialLoginToken ("abc"), 6);
    EXPECT_EQ (rig.api.storeSocialLoginToken ("abc"), 4);
    const auto store = rig.server.requestsTo ("/api/v5/auth/storeSocialLoginToken").at (0);
    EXPECT_EQ (store.body, "pluginId=abc");
    // No session exists at this stage, so the request must go out without a token header.
    EXPECT_FALSE (store.hasHeader ("token"));

    // Queued in polling order. An empty 200 and a 300 both mean keep waiting (6), a 404 is a
    // failure (4), and a full login reply ends the wait with 0.
    for (const auto& reply : { ScriptedReply::json ("{}"), ScriptedReply::json ("{}", 300), ScriptedReply::json ("{}", 404), ScriptedReply::json (ApiRig::loginReply (3600000)) })
        rig.server.on ("POST", "/api/v5/auth/checkSocialLogin", reply);

    EXPECT_EQ (rig.api.checkSocialLogin ("abc", false).result, 6);
    EXPECT_EQ (rig.api.checkSocialLogin ("abc", false).result, 6);
    EXPECT_EQ (rig.api.checkSocialLogin ("abc", false).result, 4);
    EXPECT_EQ (rig.api.checkSocialLogin ("abc", false).result, 0);
    // The last argument marks the final poll, which reports 5 for giving up instead of 6. The
    // request is still sent, as the count of five below shows.
    EXPECT_EQ (rig.api.checkSocialLogin ("abc", true).result, 5);

    const auto polls = rig.server.requestsTo ("/api/v5/auth/checkSocialLogin");
    ASSERT_EQ (polls.size(), 5u);
    EXPECT_EQ (polls[0].body, "pluginId=abc&lastCall=false");
    EXPECT_EQ (polls[4].body, "pluginId=abc&lastCall=true");
}

TEST (QuilloraApiSession, UserDataAndAnalyticsCarryTheToken)
{
    CapturingLogger log;
    ApiRig rig;
    rig.server.on ("GET", "/api/v5/getUser", ScriptedReply::json (R"({"data":{"role":"user","email":"ann@example.com","availablePoints":12,"subscription":{"status":"active"}}})"));
    // This reply lacks the email. The log file test gets valid data from a role and an email
    // alone, so the missing email is what makes this one unusable.
    rig.server.on ("GET", "/api/v5/getUser", ScriptedReply::json (R"({"data":{"role":"user"}})"));
    rig.server.on ("GET", "/api/v5/getUser", ScriptedReply::json ("{}", 401));
    rig.server.on ("POST", "/api/v5/pluginAnalytics", ScriptedReply::json ("{}"));

    // The token is kept as a whole header line, "token:T-1", so the server sees a header named
    // token with the value T-1.
    const QlsAccessToken token { juce::Time::currentTimeMillis() + 60000, "token:T-1" };
    const auto user = rig.api.getUserData (token);
    EXPECT_TRUE (user.valid);
    EXPECT_EQ (user.availablePoints, 12);
    EXPECT_EQ (user.subscription, 1);
    EXPECT_FALSE (user.isGuest);
    EXPECT_EQ (rig.server.requestsTo ("/api/v5/getUser").at (0).header ("token"), "T-1");

    EXPECT_FALSE (rig.api.getUserData (token).valid);
    EXPECT_EQ (log.count ("Exception during QuilloraApi::getUserData"), 1);
    const auto refused = rig.api.getUserData (token);
    EXPECT_FALSE (refused.valid);
    EXPECT_TRUE (refused.isGuest);
    // The count covers the whole test, so a total still at 1 shows that the 401 was handled as a
    // refusal, giving a guest, and not as another decoding exception.
    EXPECT_EQ (log.count ("Exception during QuilloraApi::getUserData"), 1);

    // Passing false makes the keys case-sensitive, so names that differ only in case stay separate
    // entries.
    juce::StringPairArray pairs { false };
    pairs.set ("hostInfo", "Logic");
    pairs.set ("operatingSystem", "Mac OS X 14");
    rig.api.sendPluginAnalytics (pairs, token);
    const auto sent = rig.server.requestsTo ("/api/v5/pluginAnalytics").at (0);
    EXPECT_EQ (sent.body, R"({"hostInfo":"Logic","operatingSystem":"Mac OS X 14"})");
    EXPECT_EQ (sent.header ("Content-Type"), "application/json");
    EXPECT_EQ (sent.header ("token"), "T-1");

    // With an empty token the analytics are still posted, only without the header; fetching the
    // second request by index proves that it arrived.
    rig.api.sendPluginAnalytics (pairs, {});
    EXPECT_FALSE (rig.server.requestsTo ("/api/v5/pluginAnalytics").at (1).hasHeader ("token"));
}
