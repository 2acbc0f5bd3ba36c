// Contract tests of version negotiation and the logins (and their throttle against
// password guessing), over loopback.

#include "app/DemoAccounts.h"
#include "security/Crypto.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// GoogleTest builds a new object of this class for each test but runs the suite set-up once, so
// the tests share one running service. Accounts, sessions and spent nonces left by one test are
// still there for the next. A test that needs a short lifetime or a clean throttle starts its own
// service under TEST instead.
class AuthContract : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = new RunningService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    // Static because the suite set-up and tear-down run without a test object.
    static RunningService* service;
};
RunningService* AuthContract::service = nullptr;

TEST_F (AuthContract, VersionAndPluginVersionReplies)
{
    auto c = service->client();
    auto v = c.Get ("/api/version");
    // An httplib result is empty when no reply came at all. The assertion stops the test there,
    // since the lines after it dereference the result.
    ASSERT_TRUE (v);
    EXPECT_EQ (v->status, 200);
    // A search instead of an equality, so that a charset after the media type is accepted.
    EXPECT_NE (v->get_header_value ("Content-Type").find ("application/json"), std::string::npos);
    const auto version = json::parse (v->body);
    // The whole array is compared, so a second active version would fail here too.
    EXPECT_EQ (version.at ("active"), json::array ({ "v5" }));
    EXPECT_EQ (version.at ("current"), "v5");

    auto p = c.Get ("/api/plugin_version");
    ASSERT_TRUE (p);
    const auto plugin = json::parse (p->body);
    EXPECT_EQ (plugin.at ("current"), "v2.0.5");
    EXPECT_TRUE (plugin.at ("previous").is_array());
    EXPECT_TRUE (plugin.at ("active").is_array());
    for (const auto& old : plugin.at ("previous"))
        EXPECT_NE (old, "v2.0.5"); // the plug-in's own version must not be out of date
}

TEST_F (AuthContract, LoginReplyHasTokenExpiryRefreshTokenAndUserName)
{
    const auto reply = service->login ("subscriber@quillora.local", service->passwordOf ("subscriber@quillora.local"));
    // A null reply means the login gave no tokens. Stopping here matters because at() throws on a
    // null JSON value.
    ASSERT_FALSE (reply.is_null());
    EXPECT_EQ (reply.at ("token").get<std::string>().size(), 64u);
    EXPECT_EQ (reply.at ("refresh_token").get<std::string>().size(), 64u);
    EXPECT_EQ (reply.at ("username"), "subscriber@quillora.local");
    const auto expires = reply.at ("expiresIn").get<std::string>();
    // The length and the final Z fit a UTC time with milliseconds: 10 characters of date, the T,
    // 12 of time and the Z make 24.
    EXPECT_EQ (expires.size(), 24u);
    EXPECT_EQ (expires.back(), 'Z');
}

TEST_F (AuthContract, GuestAccountHasTheBuiltInPassword)
{
    // The constants are used directly, not passwordOf, so the test fails if the service gives the
    // guest account another password than the built-in one.
    const auto reply = service->login (DemoAccounts::guestEmail, DemoAccounts::guestPassword);
    ASSERT_FALSE (reply.is_null());
    auto c = service->client();
    // Reading the role back with the new token shows that the token belongs to the guest account,
    // which the login reply alone would not.
    auto user = c.Get ("/api/v5/getUser", tokenHeader (reply.at ("token")));
    ASSERT_TRUE (user);
    EXPECT_EQ (json::parse (user->body).at ("data").at ("role"), "guest");
}

TEST_F (AuthContract, NonceForUnknownUserIsRefusedWithMessage)
{
    auto c = service->client();
    Multipart form;
    form.fields = { { "user", "nobody@quillora.local" } };
    auto r = c.Post ("/api/v5/auth/getNonce", form.body(), form.contentType());
    ASSERT_TRUE (r);
    // The contract fixes the class of the status and the presence of a message, not the exact
    // code.
    EXPECT_GE (r->status, 400);
    EXPECT_LT (r->status, 500);
    EXPECT_TRUE (json::parse (r->body).contains ("message"));
}

TEST_F (AuthContract, WrongHashEmptyHashAndReusedNonceAreRefused)
{
    const std::string email = "free@quillora.local";
    const std::string password = service->passwordOf (email);
    auto c = service->client();
    // The reply carries two values that the login needs: "nonce", which goes into the hash, and
    // "_id", which tells the service which nonce was used.
    auto nonceFor = [&]
    {
        Multipart f;
        f.fields = { { "user", email } };
        return json::parse (c.Post ("/api/v5/auth/getNonce", f.body(), f.contentType())->body);
    };
    // Hash and nonce id are separate arguments so that a right or wrong hash can be paired with a
    // fresh or a spent nonce.
    auto loginWith = [&] (const std::string& hash, const std::string& id)
    {
        Multipart f;
        f.fields = { { "user", email }, { "hash", hash }, { "nonce", id }, { "version", "v2.0.5" } };
        return c.Post ("/api/v5/auth/login", f.body(), f.contentType())->status;
    };

    auto n = nonceFor();
    // The nonce is fresh and its id is right, so the password is the one thing wrong with this
    // attempt.
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex ("wrong password", n["nonce"]), n["_id"]), 401);
    // The failed attempt spent the nonce: the right hash no longer works with it.
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 401);

    // A fresh nonce is needed here: with the spent one the 401 would say nothing about the empty
    // hash. This is the third refusal in a row, still below the five failures per account at which
    // the throttle sets in.
    n = nonceFor();
    EXPECT_EQ (loginWith ("", n["_id"]), 401);

    n = nonceFor();
    // Success spends the nonce as failure does: the identical request is accepted once and refused
    // on the next line.
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 200);
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 401);
}

TEST_F (AuthContract, RefreshRotatesTheRefreshTokenAndRetiresTheAccessToken)
{
    const std::string email = "subscriber@quillora.local";
    const auto first = service->login (email, service->passwordOf (email));
    auto c = service->client();
    // The user is an argument of its own so that a refresh token can be offered under another
    // account's name.
    auto refresh = [&] (const std::string& user, const std::string& token)
    {
        Multipart f;
        f.fields = { { "user", user }, { "token", token } };
        return c.Post ("/api/v5/auth/refreshsession", f.body(), f.contentType());
    };

    auto second = refresh (email, first.at ("refresh_token"));
    ASSERT_TRUE (second);
    ASSERT_EQ (second->status, 200);
    const auto renewed = json::parse (second->body);
    EXPECT_NE (renewed.at ("refresh_token"), first.at ("refresh_token"));
    EXPECT_NE (renewed.at ("token"), first.at ("token"));
    EXPECT_EQ (renewed.at ("username"), email);
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (first.at ("token")))->status, 401); // the refreshed pair's access token is retired
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (renewed.at ("token")))->status, 200);

    // The order of these calls matters. The renewed token must still be unspent when the other
    // user offers it, and that mismatch then has to be what spoils it for its owner on the
    // following line. A refused refresh token gets 400, while a retired access token gets 401.
    EXPECT_EQ (refresh (email, first.at ("refresh_token"))->status, 400);                   // spent
    EXPECT_EQ (refresh ("free@quillora.local", renewed.at ("refresh_token"))->status, 400); // other user
    EXPECT_EQ (refresh (email, renewed.at ("refresh_token"))->status, 400);                 // spent by the mismatch
    // This token has the right length but was not issued, so its length cannot be the reason for
    // the refusal.
    EXPECT_EQ (refresh (email, std::string (64, 'a'))->status, 400);
}

// Each case is one way to end the sessions, and the loop below makes the same checks after it:
// both access tokens, both refresh tokens and the browser cookie must have stopped working. The
// case gets just the first login's token, so the second login shows that the whole account is
// affected.
TEST_F (AuthContract, LogOutAndPasswordResetEndEverySessionOfTheAccount)
{
    const char* form = "application/x-www-form-urlencoded";
    auto c = service->client();
    const std::string password = "revocable password";
    struct Case
    {
        const char* name;
        // Ends the sessions, given one plug-in access token and a web session cookie
        std::function<void (const std::string& email, const std::string& token, const httplib::Headers& cookie)> end;
    };
    const Case cases[] = {
        { "plug-in log-out", [&] (const std::string&, const std::string& token, const httplib::Headers&)
            {
                // The token in the header alone names the session; the body is empty.
                EXPECT_EQ (c.Post ("/api/v5/auth/logout", tokenHeader (token), "", form)->status, 200);
                EXPECT_EQ (c.Post ("/api/v5/auth/logout", tokenHeader (token), "", form)->status, 401); // ended already
            } },
        { "web sign-out", [&] (const std::string&, const std::string&, const httplib::Headers& cookie)
            { EXPECT_EQ (c.Post ("/logout", cookie, "", form)->status, 303); } },
        { "password reset", [&] (const std::string& email, const std::string&, const httplib::Headers&)
            {
                // A failed ASSERT inside this lambda leaves the lambda, not the test. The checks
                // after the case still run and then fail as well.
                ASSERT_EQ (c.Post ("/forgot_password", formEncode ({ { "email", email } }), form)->status, 200);
                std::string token;
                // The reset mail is read from the files in the service's outbox folder. Mails to
                // other accounts may lie there too and the directory order is unspecified, so each
                // file is looked at.
                for (const auto& f : std::filesystem::directory_iterator (service->dataFolder() + "/outbox"))
                {
                    std::ifstream in (f.path());
                    const std::string mail { std::istreambuf_iterator<char> (in), {} };
                    // The mail must begin with the full address line; the newline keeps a longer
                    // address from matching. "token=" has 6 characters, so the 64 after it are the
                    // token.
                    if (mail.find ("To: " + email + "\n") == 0)
                        token = mail.substr (mail.find ("token=") + 6, 64);
                }
                // Without a matching mail the token is still empty and the case stops here.
                ASSERT_EQ (token.size(), 64u);
                EXPECT_EQ (c.Post ("/reset_password", formEncode ({ { "token", token }, { "password", "a new password" } }), form)->status, 200);
            } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        // The distance from the start of the array is the index of the case, which gives ends-0,
        // ends-1 and ends-2. It works because the loop variable is a reference into the array.
        // With its own account, no case can pass on sessions that an earlier one ended.
        const std::string email = "ends-" + std::to_string (&test - cases) + "@example.org";
        UserRecord user;
        user.email = email;
        user.password = password;
        // The account is put straight into the store, so the test does not depend on a sign-up
        // page.
        ASSERT_TRUE (service->get().store().createUser (user));
        // Two plug-ins and a browser signed in to the account
        const auto first = service->login (email, password), second = service->login (email, password);
        ASSERT_FALSE (first.is_null());
        ASSERT_FALSE (second.is_null());
        const auto signedIn = c.Post ("/login", formEncode ({ { "email", email }, { "password", password } }), form);
        const std::string setCookie = signedIn->get_header_value ("Set-Cookie");
        // Just the name=value pair goes back to the server: "a=b; Path=/" becomes "a=b". Without a
        // semicolon find gives npos and substr keeps the whole text.
        const httplib::Headers cookie { { "Cookie", setCookie.substr (0, setCookie.find (';')) } };
        // The cookie has to work before the case runs, or the check at the end of the loop would
        // pass for a cookie that was never valid.
        ASSERT_EQ (c.Get ("/user_profile", cookie)->status, 200);

        test.end (email, first.at ("token"), cookie);

        for (const auto& login : { first, second })
        {
            EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (login.at ("token")))->status, 401);
            Multipart f;
            f.fields = { { "user", email }, { "token", login.at ("refresh_token") } };
            EXPECT_EQ (c.Post ("/api/v5/auth/refreshsession", f.body(), f.contentType())->status, 400);
        }
        // Whatever is not the page itself counts as signed out, be it a redirect or a refusal.
        EXPECT_NE (c.Get ("/user_profile", cookie)->status, 200);
    }
    EXPECT_EQ (c.Post ("/api/v5/auth/logout", "", form)->status, 401); // no token
}

// Status 300 stands for "still waiting" in this exchange. The plug-in registers an id and polls
// with it, while the user confirms the same id on a web page; the poll after that receives the
// token.
TEST_F (AuthContract, SocialLoginPendsUntilConfirmedOnThePageThenAnswersTheToken)
{
    auto c = service->client();
    // The id mixes letters of both cases, digits, a dot and a hyphen, so these must be accepted in
    // the form field and in the page's path alike.
    const std::string id = "Ab3.-x9Q";
    auto poll = [&] (const std::string& last)
    { return c.Post ("/api/v5/auth/checkSocialLogin", formEncode ({ { "pluginId", id }, { "lastCall", last } }),
          "application/x-www-form-urlencoded"); };

    auto stored = c.Post ("/api/v5/auth/storeSocialLoginToken", formEncode ({ { "pluginId", id } }), "application/x-www-form-urlencoded");
    ASSERT_TRUE (stored);
    EXPECT_EQ (stored->status, 200);
    EXPECT_EQ (poll ("false")->status, 300);

    auto page = c.Get ("/plugin/" + id + "/GL");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("Google"), std::string::npos);

    const std::string email = "subscriber@quillora.local";
    // A wrong password must neither complete the login nor cancel it: the poll still says 300 and
    // the right password is accepted afterwards.
    auto wrong = c.Post ("/plugin/" + id + "/GL", formEncode ({ { "email", email }, { "password", "nope-nope" } }), "application/x-www-form-urlencoded");
    EXPECT_EQ (wrong->status, 401);
    EXPECT_EQ (poll ("false")->status, 300);

    auto confirm = c.Post ("/plugin/" + id + "/GL", formEncode ({ { "email", email }, { "password", service->passwordOf (email) } }),
        "application/x-www-form-urlencoded");
    EXPECT_EQ (confirm->status, 200);

    auto done = poll ("false");
    ASSERT_EQ (done->status, 200);
    const auto reply = json::parse (done->body);
    EXPECT_EQ (reply.at ("username"), email);
    EXPECT_EQ (reply.at ("token").get<std::string>().size(), 64u);
    EXPECT_EQ (poll ("false")->status, 404); // answered once
    // The last call is answered 200 even though the login was already handed over, so a plug-in
    // can close without knowing how far it got.
    EXPECT_EQ (poll ("true")->status, 200);
}

TEST_F (AuthContract, AbandonedSocialLoginIsClosedByTheLastCall)
{
    auto c = service->client();
    const std::string id = "Zz9_Yy8-";
    c.Post ("/api/v5/auth/storeSocialLoginToken", formEncode ({ { "pluginId", id } }), "application/x-www-form-urlencoded");
    // The same poll with "false" would get 300 for a login still waiting; "true" gives it up and
    // gets 200.
    auto last = c.Post ("/api/v5/auth/checkSocialLogin", formEncode ({ { "pluginId", id }, { "lastCall", "true" } }), "application/x-www-form-urlencoded");
    EXPECT_EQ (last->status, 200);
    EXPECT_EQ (c.Get ("/plugin/" + id + "/FB")->status, 404); // the page can no longer complete it
}

// The lifetime is part of the configuration, so this test needs a service of its own.
TEST (AuthExpiry, ExpiredAccessTokenGets401)
{
    auto config = RunningService::testConfig();
    config.accessTokenLifetimeMs = 1000; // the first use must fall inside it on a loaded machine
    RunningService service (config);
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (token))->status, 200);
    // The token was issued before the sleep began, so after 1100 ms it is past its 1000 ms however
    // slow the machine is.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    // Several endpoints are tried because each of them has to honour the expiry, not just the one
    // used above.
    for (const char* path : { "/api/v5/getUser", "/api/v5/filters", "/api/v5/favourites", "/api/v5/dragOutHistory" })
        EXPECT_EQ (c.Get (path, tokenHeader (token))->status, 401) << path;
}

TEST_F (AuthContract, MultipartBodyIsReadEvenUnderAFormContentType)
{
    auto c = service->client();
    Multipart form;
    form.fields = { { "user", "free@quillora.local" } };
    // The header promises a URL-encoded form while the body is multipart. A nonce in the reply
    // shows that the user field was found, so the body's own shape decided how it was read.
    auto r = c.Post ("/api/v5/auth/getNonce", form.body(), "application/x-www-form-urlencoded");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->status, 200);
    EXPECT_TRUE (json::parse (r->body).contains ("nonce"));
}

TEST (LoginThrottle, GuessingIsRefusedWithoutCheckingUntilTheLockOutEndsThenTheOwnerSignsIn)
{
    // Short lock-outs, so that the owner's turn comes within the test.
    auto config = RunningService::testConfig();
    // Starting at 50 ms and doubling up to the cap, the lock-outs run 50, 100, 200, 300, 300 and
    // so on.
    config.loginLockoutMs = 50;
    config.loginLockoutMaxMs = 300;
    const std::string owner = "subscriber@quillora.local";

    using Attempt = std::function<httplib::Result (httplib::Client&, const std::string& email, const std::string& password)>;
    // A nonce request may be refused, for an unknown account for example, and then has neither
    // field. The defaults let the login request go out all the same, so its status can be counted.
    const Attempt api = [] (httplib::Client& c, const std::string& email, const std::string& password)
    {
        const auto n = json::parse (c.Post ("/api/v5/auth/getNonce", formEncode ({ { "user", email } }), "application/x-www-form-urlencoded")->body);
        const std::string nonce = n.value ("nonce", ""), id = n.value ("_id", "x");
        return c.Post ("/api/v5/auth/login", formEncode ({ { "user", email }, { "hash", Crypto::hmacSha256Hex (password, nonce) }, { "nonce", id } }),
            "application/x-www-form-urlencoded");
    };
    const Attempt web = [] (httplib::Client& c, const std::string& email, const std::string& password)
    { return c.Post ("/login", formEncode ({ { "email", email }, { "password", password } }), "application/x-www-form-urlencoded"); };
    struct Case
    {
        const char* name;
        Attempt attempt;
        int signedIn;      // the owner's status once the lock-out is over
        bool manyAccounts; // one guess at each of many accounts: only the client's address is counted
    };
    // A web sign-in that succeeds answers with a redirect, hence 303 where the plug-in login has
    // 200.
    const Case cases[] = { { "plug-in login", api, 200, false }, { "web sign-in", web, 303, false }, { "plug-in login, many accounts", api, 200, true } };

    for (const auto& k : cases)
    {
        // A new service for each case starts with no failures counted, so the cases cannot lock
        // each other out.
        RunningService service (config);
        auto c = service.client();
        int refused = 0, checked = 0;
        for (int i = 0; i < 200; ++i)
        {
            const std::string email = k.manyAccounts ? "guess" + std::to_string (i) + "@quillora.local" : owner;
            const auto r = k.attempt (c, email, "wrong password " + std::to_string (i));
            ASSERT_TRUE (r) << k.name;
            // A throttled reply must tell the client when to come back and carry a JSON message,
            // on the web sign-in as well as on the plug-in login.
            if (r->status == 429)
            {
                ++refused;
                EXPECT_FALSE (r->get_header_value ("Retry-After").empty()) << k.name;
                EXPECT_NE (json::parse (r->body).value ("message", "").find ("Too many failed logins"), std::string::npos) << k.name;
            }
            else
            {
                ++checked;
                EXPECT_EQ (r->status, 401) << k.name;
            }
        }
        // The first failures are checked (5 per account, 20 per address), then one
        // guess each time a lock-out of 50 ms doubling up to 300 ms runs out.
        EXPECT_LE (checked, 30) << k.name;
        EXPECT_EQ (refused + checked, 200) << k.name;

        // Waiting 350 ms outlasts the longest lock-out of 300 ms, whichever step the doubling had
        // reached.
        std::this_thread::sleep_for (std::chrono::milliseconds (config.loginLockoutMaxMs + 50));
        // In the many-accounts case the owner's account was never guessed at, but the same client
        // address was. The sign-in then shows that the lock-out of the address ends too.
        const auto r = k.attempt (c, owner, service.passwordOf (owner));
        ASSERT_TRUE (r) << k.name;
        EXPECT_EQ (r->status, k.signedIn) << k.name << ": " << r->body;
    }
}
