// The server-rendered web pages, driven as a browser would: forms, cookies, redirects.

#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    const char* form = "application/x-www-form-urlencoded";

    /** The session cookie a redirect set, as a Cookie header. */
    httplib::Headers cookieOf (const httplib::Result& r)
    {
        // Keeps only the name=value pair, as a browser sends it back: "a=b; Path=/" becomes "a=b".
        // Without a semicolon find returns npos and the whole text is kept. The result must hold a
        // response, since it is dereferenced unchecked.
        const std::string set = r->get_header_value ("Set-Cookie");
        return { { "Cookie", set.substr (0, set.find (';')) } };
    }
} // namespace

// Starts a new service for each test, so accounts, points and mails made in one are not seen by
// another. The client keeps no cookies: a test signs in, takes the cookie from the redirect with
// cookieOf and passes it to each request that needs the session.
class WebPages : public ::testing::Test
{
protected:
    void SetUp() override { service = std::make_unique<RunningService>(); }
    std::unique_ptr<RunningService> service;
};

TEST_F (WebPages, EveryPageThePlugInOpensAnswers)
{
    auto c = service->client();
    // These open without a session, and even the .pkg path is expected to answer with an HTML
    // page.
    for (const char* path : { "/register", "/forgot_password", "/plugin-versions/", "/download/QuilloraLoopScout.pkg", "/" })
    {
        auto r = c.Get (path);
        ASSERT_TRUE (r) << path;
        EXPECT_EQ (r->status, 200) << path;
        EXPECT_NE (r->get_header_value ("Content-Type").find ("text/html"), std::string::npos) << path;
    }
    // No cookie is sent here, so each page must redirect to the sign-in and name itself in "next",
    // which leads back to it afterwards. The 303 is visible because the client does not follow
    // redirects.
    for (const char* path : { "/user_profile", "/cart", "/sounds", "/subscriptions" })
    {
        auto r = c.Get (path);
        EXPECT_EQ (r->status, 303) << path; // sign in first
        EXPECT_EQ (r->get_header_value ("Location"), std::string ("/login?next=") + path);
    }
    EXPECT_NE (c.Get ("/plugin-versions/")->body.find ("v2.0.5"), std::string::npos);
}

TEST_F (WebPages, RegisterCreatesAnAccountThePlugInCanLogInWith)
{
    auto c = service->client();
    // Each refused form has a single fault, so the 400 can only come from that: here the quote in
    // the address, below the short password.
    auto bad = c.Post ("/register", formEncode ({ { "email", "a\"b@example.org" }, { "password", "long enough" }, { "confirm", "long enough" } }), form);
    EXPECT_EQ (bad->status, 400);
    auto shortPassword = c.Post ("/register", formEncode ({ { "email", "new@example.org" }, { "password", "short" }, { "confirm", "short" } }), form);
    EXPECT_EQ (shortPassword->status, 400);

    // Registered in mixed case but looked for in lower case below, on the profile page and at the
    // log-in. The redirect already carries a session cookie, so no separate sign-in is needed.
    auto r = c.Post ("/register", formEncode ({ { "email", "New@Example.org" }, { "password", "long enough" }, { "confirm", "long enough" } }), form);
    ASSERT_EQ (r->status, 303);
    auto profile = c.Get ("/user_profile", cookieOf (r));
    EXPECT_NE (profile->body.find ("new@example.org"), std::string::npos);

    const auto login = service->login ("new@example.org", "long enough");
    ASSERT_FALSE (login.is_null());
    // Differs from the accepted form only in the case of the address, so it must be refused as
    // taken.
    auto again = c.Post ("/register", formEncode ({ { "email", "new@example.org" }, { "password", "long enough" }, { "confirm", "long enough" } }), form);
    EXPECT_EQ (again->status, 400);
}

TEST_F (WebPages, SubscribingRenewingAndBuyingPointsShowInTheUserRecord)
{
    struct Case
    {
        const char* email;
        const char* action;
        const char* status;
        // The balance expected after the action, not the change it makes.
        int points;
    };
    // Each row uses another account, so no action affects the result of a later row.
    const Case cases[] = { { "free@quillora.local", "subscribe", "active", 10 },
        { "lapsed@quillora.local", "renew", "active", 15 },
        { "nopoints@quillora.local", "points", "active", 10 },
        { "subscriber@quillora.local", "cancel", "canceled", 25 } };
    auto c = service->client();
    for (const auto& k : cases)
    {
        auto signIn = c.Post ("/login", formEncode ({ { "email", k.email }, { "password", service->passwordOf (k.email) }, { "next", "/subscriptions" } }), form);
        ASSERT_EQ (signIn->status, 303) << k.email;
        EXPECT_EQ (signIn->get_header_value ("Location"), "/subscriptions");
        EXPECT_EQ (c.Post ("/subscriptions", cookieOf (signIn), std::string ("action=") + k.action, form)->status, 200);
        // Reads the result back through the API with an access token, which shows that a change
        // made on the web page reaches the plug-in's user record.
        auto user = c.Get ("/api/v5/getUser", tokenHeader (service->tokenFor (k.email)));
        const auto data = json::parse (user->body).at ("data");
        EXPECT_EQ (data.at ("subscription").at ("status"), k.status) << k.email;
        EXPECT_EQ (data.at ("availablePoints"), k.points) << k.email;
    }
}

TEST_F (WebPages, CartBuysWithPointsAndSoundsListsTheDownload)
{
    auto c = service->client();
    const std::string email = "subscriber@quillora.local";
    auto signIn = c.Post ("/login", formEncode ({ { "email", email }, { "password", service->passwordOf (email) } }), form);
    const auto cookie = cookieOf (signIn);
    const auto& loop = service->get().library().loops().at (2);
    auto cart = c.Get (("/cart?add=" + loop.recipe.id).c_str(), cookie);
    EXPECT_NE (cart->body.find (loop.recipe.title), std::string::npos);
    auto buy = c.Post ("/cart", cookie, formEncode ({ { "loopId", loop.recipe.id }, { "action", "buy" } }), form);
    EXPECT_NE (buy->body.find ("Bought"), std::string::npos);

    auto sounds = c.Get ("/sounds", cookie);
    // Finds the link by its path and cuts it at the closing quote of the attribute, which keeps
    // the whole query.
    const auto at = sounds->body.find ("/audio/full/" + loop.recipe.id + ".wav?");
    ASSERT_NE (at, std::string::npos);
    std::string href = sounds->body.substr (at, sounds->body.find ('"', at) - at);
    // The page escapes "&" inside attributes. Left as it is, "&amp;" would give the later query
    // parameters wrong names. Each replacement shortens the text by four characters, so the loop
    // ends.
    for (size_t p; (p = href.find ("&amp;")) != std::string::npos;)
        href.replace (p, 5, "&");
    // Sent without the cookie: the link's own query must be enough to fetch the file.
    EXPECT_EQ (c.Get (href)->status, 200);
}

TEST_F (WebPages, ForgottenPasswordIsResetThroughTheOutboxLink)
{
    auto c = service->client();
    const std::string email = "free@quillora.local";
    EXPECT_EQ (c.Post ("/forgot_password", "email=nobody%40example.org", form)->status, 200); // same answer, no mail
    EXPECT_EQ (c.Post ("/forgot_password", formEncode ({ { "email", email } }), form)->status, 200);

    std::string mail;
    // Each file read replaces the previous text, so this counts on the outbox holding just the one
    // mail. With no file the text stays empty and the search for the token below stops the test.
    for (const auto& f : std::filesystem::directory_iterator (service->dataFolder() + "/outbox"))
    {
        std::ifstream in (f.path());
        mail.assign (std::istreambuf_iterator<char> (in), {});
        // The mail holds a working reset token, so its file must have exactly mode 0600, readable
        // and writable by its owner alone.
        EXPECT_EQ (std::filesystem::status (f.path()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const auto at = mail.find ("token=");
    ASSERT_NE (at, std::string::npos);
    // Skips the six characters of "token=" and takes the 64 characters of the token, leaving out
    // the text after it.
    const std::string token = mail.substr (at + 6, 64);

    auto reset = c.Post ("/reset_password", formEncode ({ { "token", token }, { "password", "a brand new one" } }), form);
    EXPECT_EQ (reset->status, 200);
    EXPECT_FALSE (service->login (email, "a brand new one").is_null());
    // The second password differs from the first and is long enough, so the refusal comes from the
    // spent token.
    EXPECT_EQ (c.Post ("/reset_password", formEncode ({ { "token", token }, { "password", "and again, no" } }), form)->status, 400); // single use
}
