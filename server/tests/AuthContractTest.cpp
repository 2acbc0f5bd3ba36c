// Contract tests of version negotiation and the logins (and their throttle against
// password guessing), over loopback.

#include "app/DemoAccounts.h"
#include "security/Crypto.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// Runs the service on loopback and checks the status codes, JSON fields and token lifetimes that
// its clients depend on. A plug-in login takes two requests: getNonce hands out a nonce with its
// id, then login takes an HMAC made from the password and that nonce. The AuthContract tests share
// one service, so accounts, sessions and failed logins from one test are still there in the next.
// The expiry and throttle tests start services of their own, because they need particular
// lifetimes or failure counts that begin at zero. The last two throttle tests use raw sockets
// bound to chosen loopback addresses, since lock-outs depend on where a guess comes from.
class AuthContract : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the suite's first test and the tear-down once after its
    // last, so the tests pay for a single start. The suite owns the pointer in between.
    static void SetUpTestSuite() { service = new RunningService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    static RunningService* service;
};
// The static member needs this definition outside the class. It stays null until the suite is set
// up, so nothing may use it during static initialisation.
RunningService* AuthContract::service = nullptr;

TEST_F (AuthContract, VersionAndPluginVersionReplies)
{
    auto c = service->client();
    auto v = c.Get ("/api/version");
    ASSERT_TRUE (v);
    EXPECT_EQ (v->status, 200);
    EXPECT_NE (v->get_header_value ("Content-Type").find ("application/json"), std::string::npos);
    const auto version = json::parse (v->body);
    // Compares the whole array, so a second active version beside v5 fails here as well as a
    // missing one.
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
    // A failed login shows up as a null JSON value. The test has to stop here, because at() on
    // null throws and would hide the real cause.
    ASSERT_FALSE (reply.is_null());
    EXPECT_EQ (reply.at ("token").get<std::string>().size(), 64u);
    EXPECT_EQ (reply.at ("refresh_token").get<std::string>().size(), 64u);
    EXPECT_EQ (reply.at ("username"), "subscriber@quillora.local");
    // Only the shape is checked: 24 characters ending in Z is the length of a UTC time with
    // milliseconds, 10 for the date, 1 for the T, 12 for the time and 1 for the Z.
    const auto expires = reply.at ("expiresIn").get<std::string>();
    EXPECT_EQ (expires.size(), 24u);
    EXPECT_EQ (expires.back(), 'Z');
}

TEST_F (AuthContract, GuestAccountHasTheBuiltInPassword)
{
    const auto reply = service->login (DemoAccounts::guestEmail, DemoAccounts::guestPassword);
    ASSERT_FALSE (reply.is_null());
    auto c = service->client();
    // A token in the login reply is not enough: the role is read back through an authenticated
    // request, which also shows that the token works.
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
    // Any 4xx status will do, but the reply must still be JSON with a message field.
    EXPECT_GE (r->status, 400);
    EXPECT_LT (r->status, 500);
    EXPECT_TRUE (json::parse (r->body).contains ("message"));
}

// Each refusal must have one cause, so a fresh nonce is fetched before each new kind of attempt.
// This test makes four failed logins on one account of the shared service; the throttle locks an
// account after five from one address, so further failing cases here could turn a 401 into a 429.
TEST_F (AuthContract, WrongHashEmptyHashAndReusedNonceAreRefused)
{
    const std::string email = "free@quillora.local";
    const std::string password = service->passwordOf (email);
    auto c = service->client();
    auto nonceFor = [&]
    {
        Multipart f;
        f.fields = { { "user", email } };
        return json::parse (c.Post ("/api/v5/auth/getNonce", f.body(), f.contentType())->body);
    };
    // Sends the hash exactly as given, which lets the test pair a right hash with a spent nonce or
    // an empty hash with a fresh one.
    auto loginWith = [&] (const std::string& hash, const std::string& id)
    {
        Multipart f;
        f.fields = { { "user", email }, { "hash", hash }, { "nonce", id }, { "version", "v2.0.5" } };
        return c.Post ("/api/v5/auth/login", f.body(), f.contentType())->status;
    };

    auto n = nonceFor();
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex ("wrong password", n["nonce"]), n["_id"]), 401);
    // The failed attempt spent the nonce: the right hash no longer works with it.
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 401);

    n = nonceFor();
    // The nonce is new, so this 401 can only come from the empty hash.
    EXPECT_EQ (loginWith ("", n["_id"]), 401);

    n = nonceFor();
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 200);
    // A successful login spends the nonce too: the same request that was just answered 200 is now
    // refused.
    EXPECT_EQ (loginWith (Crypto::hmacSha256Hex (password, n["nonce"]), n["_id"]), 401);
}

TEST_F (AuthContract, RefreshRotatesTheRefreshTokenAndRetiresTheAccessToken)
{
    const std::string email = "subscriber@quillora.local";
    const auto first = service->login (email, service->passwordOf (email));
    auto c = service->client();
    // User and token are separate arguments so that a valid token can be presented under the wrong
    // account.
    auto refresh = [&] (const std::string& user, const std::string& token)
    {
        Multipart f;
        f.fields = { { "user", user }, { "token", token } };
        return c.Post ("/api/v5/auth/refreshsession", f.body(), f.contentType());
    };

    // The steps below depend on their order. The renewed access token has to be tried before the
    // mismatched refresh, and the mismatch has to come before the owner's own attempt, which fails
    // only because the mismatch used the token up.
    auto second = refresh (email, first.at ("refresh_token"));
    ASSERT_TRUE (second);
    ASSERT_EQ (second->status, 200);
    const auto renewed = json::parse (second->body);
    EXPECT_NE (renewed.at ("refresh_token"), first.at ("refresh_token"));
    EXPECT_NE (renewed.at ("token"), first.at ("token"));
    EXPECT_EQ (renewed.at ("username"), email);
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (first.at ("token")))->status, 401); // the refreshed pair's access token is retired
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (renewed.at ("token")))->status, 200);

    EXPECT_EQ (refresh (email, first.at ("refresh_token"))->status, 400);                   // spent
    EXPECT_EQ (refresh ("free@quillora.local", renewed.at ("refresh_token"))->status, 400); // other user
    EXPECT_EQ (refresh (email, renewed.at ("refresh_token"))->status, 400);                 // spent by the mismatch
    // The right length but not a token the test was given: it gets the same 400 as a spent one.
    EXPECT_EQ (refresh (email, std::string (64, 'a'))->status, 400);
}

// Runs three ways of ending a session against the same setting of two plug-in logins and one
// browser. Each way is handed at most one of those sessions, yet all three must be dead
// afterwards, access and refresh tokens alike.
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
    // The lambdas use the client and form type above by reference, so this table must not outlive
    // them.
    const Case cases[] = {
        { "plug-in log-out", [&] (const std::string&, const std::string& token, const httplib::Headers&)
            {
                EXPECT_EQ (c.Post ("/api/v5/auth/logout", tokenHeader (token), "", form)->status, 200);
                EXPECT_EQ (c.Post ("/api/v5/auth/logout", tokenHeader (token), "", form)->status, 401); // ended already
            } },
        { "web sign-out", [&] (const std::string&, const std::string&, const httplib::Headers& cookie)
            { EXPECT_EQ (c.Post ("/logout", cookie, "", form)->status, 303); } },
        { "password reset", [&] (const std::string& email, const std::string&, const httplib::Headers&)
            {
                ASSERT_EQ (c.Post ("/forgot_password", formEncode ({ { "email", email } }), form)->status, 200);
                // Stays empty if no mail to this address turns up, and the size check after the
                // loop then fails. That assertion leaves only the lambda, so the session checks of
                // this case still run.
                std::string token;
                for (const auto& f : std::filesystem::directory_iterator (service->dataFolder() + "/outbox"))
                {
                    std::ifstream in (f.path());
                    const std::string mail { std::istreambuf_iterator<char> (in), {} };
                    // The mail has to start with this line; the newline in the match stops an
                    // address that merely begins with this one from matching. The 6 skips the text
                    // "token=" and the next 64 characters are the token.
                    if (mail.find ("To: " + email + "\n") == 0)
                        token = mail.substr (mail.find ("token=") + 6, 64);
                }
                ASSERT_EQ (token.size(), 64u);
                EXPECT_EQ (c.Post ("/reset_password", formEncode ({ { "token", token }, { "password", "a new password" } }), form)->status, 200);
            } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        // The index comes from the distance between the element and the start of the table, giving
        // ends-0, ends-1 and ends-2. This works only because the loop variable is a reference.
        // Separate accounts keep one case's ended sessions or changed password out of the next.
        const std::string email = "ends-" + std::to_string (&test - cases) + "@example.org";
        UserRecord user;
        user.email = email;
        user.password = password;
        ASSERT_TRUE (service->get().store().createUser (user));
        // Two plug-ins and a browser signed in to the account
        const auto first = service->login (email, password), second = service->login (email, password);
        ASSERT_FALSE (first.is_null());
        ASSERT_FALSE (second.is_null());
        const auto signedIn = c.Post ("/login", formEncode ({ { "email", email }, { "password", password } }), form);
        const std::string setCookie = signedIn->get_header_value ("Set-Cookie");
        // A browser sends back only the name and value, so the attributes from the first semicolon
        // on are cut off. Without a semicolon the whole header is kept.
        const httplib::Headers cookie { { "Cookie", setCookie.substr (0, setCookie.find (';')) } };
        // Proves that the cookie worked beforehand; otherwise the check after the sessions end
        // would pass for a sign-in that had failed.
        ASSERT_EQ (c.Get ("/user_profile", cookie)->status, 200);

        test.end (email, first.at ("token"), cookie);

        for (const auto& login : { first, second })
        {
            EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (login.at ("token")))->status, 401);
            Multipart f;
            f.fields = { { "user", email }, { "token", login.at ("refresh_token") } };
            EXPECT_EQ (c.Post ("/api/v5/auth/refreshsession", f.body(), f.contentType())->status, 400);
        }
        // Signed out may mean a redirect or a refusal, so any status but 200 is accepted. The
        // client does not follow redirects by default, so a sign-in page cannot pass for the
        // profile.
        EXPECT_NE (c.Get ("/user_profile", cookie)->status, 200);
    }
    EXPECT_EQ (c.Post ("/api/v5/auth/logout", "", form)->status, 401); // no token
}

TEST_F (AuthContract, SocialLoginPendsUntilConfirmedOnThePageThenAnswersTheToken)
{
    auto c = service->client();
    // Holds a dot and a hyphen besides letters and digits, so the page's route must accept those
    // in a plug-in id.
    const std::string id = "Ab3.-x9Q";
    auto poll = [&] (const std::string& last)
    { return c.Post ("/api/v5/auth/checkSocialLogin", formEncode ({ { "pluginId", id }, { "lastCall", last } }),
          "application/x-www-form-urlencoded"); };

    auto stored = c.Post ("/api/v5/auth/storeSocialLoginToken", formEncode ({ { "pluginId", id } }), "application/x-www-form-urlencoded");
    ASSERT_TRUE (stored);
    EXPECT_EQ (stored->status, 200);
    // The poll answers 300 while the login is pending, and the plug-in is expected to ask again.
    EXPECT_EQ (poll ("false")->status, 300);

    auto page = c.Get ("/plugin/" + id + "/GL");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("Google"), std::string::npos);

    const std::string email = "subscriber@quillora.local";
    auto wrong = c.Post ("/plugin/" + id + "/GL", formEncode ({ { "email", email }, { "password", "nope-nope" } }), "application/x-www-form-urlencoded");
    EXPECT_EQ (wrong->status, 401);
    // A wrong password on the page neither completes nor cancels the login: it is still pending
    // and can be confirmed below.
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
    // The last call is answered 200 even though the login has already been handed over, unlike the
    // ordinary poll just before it.
    EXPECT_EQ (poll ("true")->status, 200);
}

TEST_F (AuthContract, AbandonedSocialLoginIsClosedByTheLastCall)
{
    auto c = service->client();
    const std::string id = "Zz9_Yy8-";
    c.Post ("/api/v5/auth/storeSocialLoginToken", formEncode ({ { "pluginId", id } }), "application/x-www-form-urlencoded");
    auto last = c.Post ("/api/v5/auth/checkSocialLogin", formEncode ({ { "pluginId", id }, { "lastCall", "true" } }), "application/x-www-form-urlencoded");
    // The last call gets 200 although nobody confirmed, so the status alone does not mean that a
    // token was issued.
    EXPECT_EQ (last->status, 200);
    EXPECT_EQ (c.Get ("/plugin/" + id + "/FB")->status, 404); // the page can no longer complete it
}

TEST (AuthExpiry, ExpiredAccessTokenGets401)
{
    auto config = RunningService::testConfig();
    config.accessTokenLifetimeMs = 1000; // the first use must fall inside it on a loaded machine
    RunningService service (config);
    const auto token = service.tokenFor ("subscriber@quillora.local");
    auto c = service.client();
    EXPECT_EQ (c.Get ("/api/v5/getUser", tokenHeader (token))->status, 200);
    // The token was issued before the first request, so after this wait it is at least 1100 ms
    // old, 100 ms past its lifetime.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    for (const char* path : { "/api/v5/getUser", "/api/v5/filters", "/api/v5/favourites", "/api/v5/dragOutHistory" })
        EXPECT_EQ (c.Get (path, tokenHeader (token))->status, 401) << path;
}

// The header carries no multipart boundary, so the service has to recognise the format from the
// body itself.
TEST_F (AuthContract, MultipartBodyIsReadEvenUnderAFormContentType)
{
    auto c = service->client();
    Multipart form;
    form.fields = { { "user", "free@quillora.local" } };
    auto r = c.Post ("/api/v5/auth/getNonce", form.body(), "application/x-www-form-urlencoded");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->status, 200);
    EXPECT_TRUE (json::parse (r->body).contains ("nonce"));
}

TEST (LoginThrottle, GuessingIsRefusedWithoutCheckingUntilTheLockOutEndsThenTheOwnerSignsIn)
{
    // Short lock-outs, so that the owner's turn comes within the test.
    auto config = RunningService::testConfig();
    config.loginLockoutMs = 50;
    config.loginLockoutMaxMs = 300;
    const std::string owner = "subscriber@quillora.local";

    using Attempt = std::function<httplib::Result (httplib::Client&, const std::string& email, const std::string& password)>;
    const Attempt api = [] (httplib::Client& c, const std::string& email, const std::string& password)
    {
        const auto n = json::parse (c.Post ("/api/v5/auth/getNonce", formEncode ({ { "user", email } }), "application/x-www-form-urlencoded")->body);
        // When getNonce is refused, its reply has no nonce or id. The defaults let the login
        // request go out all the same, so the status judged below is that of the login and not of
        // the nonce.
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
        bool manyAccounts; // one guess at each of many made-up accounts: they lock nothing
    };
    const Case cases[] = { { "plug-in login", api, 200, false }, { "web sign-in", web, 303, false }, { "plug-in login, many accounts", api, 200, true } };

    for (const auto& k : cases)
    {
        // A new service for each case starts with no failures counted, so the lock-out of one case
        // cannot leak into the next.
        RunningService service (config);
        auto c = service.client();
        // The limit of 30 checked guesses allows for slow runs. Five are checked at once, then one
        // after 50, 100 and 200 ms and one every 300 ms from there, so the 30th comes about 7
        // seconds in (350 + 22 x 300 = 6950 ms).
        int refused = 0, checked = 0;
        for (int i = 0; i < 200; ++i)
        {
            const std::string email = k.manyAccounts ? "guess" + std::to_string (i) + "@quillora.local" : owner;
            const auto r = k.attempt (c, email, "wrong password " + std::to_string (i));
            ASSERT_TRUE (r) << k.name;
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
        // The first failures are checked (5 per account and address), then one guess
        // each time a lock-out of 50 ms doubling up to 300 ms runs out. Accounts that do
        // not exist are each guessed once and locked out for nobody.
        EXPECT_LE (checked, k.manyAccounts ? 200 : 30) << k.name;
        // Binds only the case with many accounts, where a single 429 is a failure. For the other
        // two it compares the count with itself, and the limit on checked guesses does the work.
        EXPECT_EQ (refused, k.manyAccounts ? 0 : refused) << k.name;
        EXPECT_EQ (refused + checked, 200) << k.name;

        // No lock-out is longer than the maximum of 300 ms, so after 350 ms the last one has run
        // out whichever step it had reached.
        std::this_thread::sleep_for (std::chrono::milliseconds (config.loginLockoutMaxMs + 50));
        const auto r = k.attempt (c, owner, service.passwordOf (owner));
        ASSERT_TRUE (r) << k.name;
        EXPECT_EQ (r->status, k.signedIn) << k.name << ": " << r->body;
    }
}

namespace
{
    /** One POST from a client at `from`, an address of the loopback network (127.0.0.1 is
        every plug-in on this machine; 127.0.0.2 and up stand for other machines): its status
        and body. */
    std::pair<int, std::string> postFrom (const std::string& from, int port, const std::string& path, const std::string& form)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the local port is 0 and the system picks a free one; only the source address
        // is fixed.
        sockaddr_in local {}, remote {};
        local.sin_family = remote.sin_family = AF_INET;
        ::inet_pton (AF_INET, from.c_str(), &local.sin_addr);
        ::inet_pton (AF_INET, "127.0.0.1", &remote.sin_addr);
        remote.sin_port = htons ((uint16_t) port);
        // The bind has to come before the connect, as it decides which client address the service
        // sees. On failure the status is 0, which matches no expected status, so the calling test
        // fails instead of crashing.
        if (fd < 0 || ::bind (fd, (sockaddr*) &local, sizeof (local)) != 0 || ::connect (fd, (sockaddr*) &remote, sizeof (remote)) != 0)
        {
            if (fd >= 0)
                ::close (fd);
            return { 0, "" };
        }
        // Connection: close matters to the read loop below, which ends when the service closes the
        // connection and does not look at the reply's length.
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            + "Content-Length: " + std::to_string (form.size()) + "\r\n\r\n" + form;
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0)
            reply.append (buffer, (size_t) n);
        ::close (fd);
        const size_t body = reply.find ("\r\n\r\n");
        // "HTTP/1.1 " is 9 characters long, so for "HTTP/1.1 401 ..." the number is read from
        // offset 9 and stops at the space, giving 401. The body starts after the 4 characters of
        // the blank line.
        return { reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : 0, body == std::string::npos ? "" : reply.substr (body + 4) };
    }

    enum class Form
    {
        plugIn,
        web
    };

    /** A login's status: the plug-in's (nonce, then HMAC; 200 when signed in) or the web
        sign-in's (303 when signed in). 401 refused, 429 locked out. */
    int signIn (Form form, const std::string& from, int port, const std::string& email, const std::string& password)
    {
        if (form == Form::web)
            return postFrom (from, port, "/login", formEncode ({ { "email", email }, { "password", password } })).first;
        // Parsing without exceptions turns an empty or broken reply into a value that is not an
        // object. The login then goes out with an empty nonce and the id "x", and its status is
        // what the caller gets.
        const auto nonce = json::parse (postFrom (from, port, "/api/v5/auth/getNonce", formEncode ({ { "user", email } })).second, nullptr, false);
        const std::string n = nonce.is_object() ? nonce.value ("nonce", "") : "", id = nonce.is_object() ? nonce.value ("_id", "x") : "x";
        return postFrom (from, port, "/api/v5/auth/login", formEncode ({ { "user", email }, { "hash", Crypto::hmacSha256Hex (password, n) }, { "nonce", id } })).first;
    }

    // For the printed summaries: five 401s and five 429s become "5 x 401, 5 x 429", in rising
    // order of status because the map is sorted.
    std::string outcomes (const std::map<int, int>& statuses)
    {
        std::string text;
        for (const auto& [status, count] : statuses)
            text += (text.empty() ? "" : ", ") + std::to_string (count) + " x " + std::to_string (status);
        return text;
    }
} // namespace

TEST (LoginThrottle, GuessesAtMadeUpAccountsAndAtTheGuestLockOutNoOne)
{
    // The default lock-outs: what a guesser meets in a real run.
    RunningService service;
    const int port = service.port();
    const std::string owner = "subscriber@quillora.local";
    const struct
    {
        Form form;
        const char* name;
        int signedIn;
    } forms[] = { { Form::web, "web sign-in", 303 }, { Form::plugIn, "plug-in login", 200 } };

    // Both rounds use the same service, so the second form starts with the first form's guesses
    // already behind it and must still lock nobody out.
    for (const auto& f : forms)
    {
        // 100 wrong guesses from this machine, each at an e-mail address with no account.
        std::map<int, int> guesses;
        for (int i = 0; i < 100; ++i)
            ++guesses[signIn (f.form, "127.0.0.1", port, "made-up-" + std::to_string (i) + "@example.org", "wrong password")];
        std::printf ("%s, 100 guesses at made-up accounts: %s\n", f.name, outcomes (guesses).c_str());
        // All hundred must be 401: one 429 would mean that guesses at accounts that do not exist
        // add up against this address.
        EXPECT_EQ (guesses[401], 100) << f.name;

        // Real accounts still sign in, from this machine and from another, on both forms.
        for (const char* from : { "127.0.0.1", "127.0.0.2" })
            for (const auto& g : forms)
                EXPECT_EQ (signIn (g.form, from, port, owner, service.passwordOf (owner)), g.signedIn) << f.name << " then " << g.name << " from " << from;

        // The guest's password is public: guessing at it locks no plug-in out.
        std::map<int, int> atGuest;
        for (int i = 0; i < 30; ++i)
            ++atGuest[signIn (f.form, "127.0.0.1", port, DemoAccounts::guestEmail, "not the guest password")];
        std::printf ("%s, 30 guesses at the guest account: %s\n", f.name, outcomes (atGuest).c_str());
        // Thirty is well past the 5 that lock an ordinary account at one address, so the guest
        // account must be exempt for all of them to be 401.
        EXPECT_EQ (atGuest[401], 30) << f.name;
        EXPECT_EQ (signIn (Form::plugIn, "127.0.0.1", port, DemoAccounts::guestEmail, DemoAccounts::guestPassword), 200) << f.name;
    }
}

TEST (LoginThrottle, AGuesserSlowsOnlyWhatItGuessesAtAndOwnersKeepSigningInWhereTheyDid)
{
    // Each part below guesses from addresses of its own (.3, then .4, then .5 to .9), so the
    // failures counted per address do not run into each other.
    RunningService service;
    const int port = service.port();
    const std::string owner = "subscriber@quillora.local", other = "lapsed@quillora.local";
    UserRecord extra;
    // The fifth account: with five, four guesses at each make 20 from one address while every pair
    // stays below 5.
    extra.email = "extra@quillora.local";
    extra.password = "extra password";
    ASSERT_TRUE (service.get().store().createUser (extra));
    const std::string accounts[] = { owner, other, "nopoints@quillora.local", "free@quillora.local", extra.email };
    // The owner has signed in on this machine before.
    ASSERT_EQ (signIn (Form::plugIn, "127.0.0.1", port, owner, service.passwordOf (owner)), 200);

    // Guessing at one account from one address locks that account there after 5...
    std::map<int, int> oneAccount;
    for (int i = 0; i < 10; ++i)
        ++oneAccount[signIn (Form::plugIn, "127.0.0.3", port, other, "wrong")];
    std::printf ("10 guesses at one account from one address: %s\n", outcomes (oneAccount).c_str());
    // The split is exact: the first five are checked and the other five are refused, which needs
    // all ten to finish before the first lock-out runs out.
    EXPECT_EQ (oneAccount[401], 5);
    EXPECT_EQ (oneAccount[429], 5);
    // ...and nowhere else.
    EXPECT_EQ (signIn (Form::plugIn, "127.0.0.2", port, other, service.passwordOf (other)), 200);

    // One address guessing at five accounts, 4 times each (below each pair's 5) and 20 in
    // all: that address is locked out of the accounts that have not signed in from it...
    for (int round = 0; round < 4; ++round)
        for (const auto& a : accounts)
            EXPECT_EQ (signIn (Form::web, "127.0.0.4", port, a, "wrong"), 401);
    // The password is right and this pair has only 4 failures, so the 429 comes from the address's
    // total of 20. It also shows that a lock-out is applied even to a correct login.
    EXPECT_EQ (signIn (Form::web, "127.0.0.4", port, "free@quillora.local", service.passwordOf ("free@quillora.local")), 429);
    // ...but not this machine's owner.
    EXPECT_EQ (signIn (Form::web, "127.0.0.1", port, owner, service.passwordOf (owner)), 303);

    // Guesses at one account spread over five addresses (4 each, 20 in all) lock the
    // account for addresses it has not signed in from, not where its owner did.
    for (int a = 5; a < 10; ++a)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (signIn (Form::plugIn, "127.0.0." + std::to_string (a), port, owner, "wrong"), 401);
    // This address has made no guess at all, so the refusal can only come from the failures
    // gathered on the account.
    EXPECT_EQ (signIn (Form::plugIn, "127.0.0.10", port, owner, service.passwordOf (owner)), 429);
    // Works because of the owner's sign-in from this address at the start of the test; without an
    // earlier success here it would be refused like the one above.
    EXPECT_EQ (signIn (Form::plugIn, "127.0.0.1", port, owner, service.passwordOf (owner)), 200);
}
