// Contract tests of the user, filter, favourite, drag-out, purchase and audio calls.

#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    // Content type passed with each form body; the analytics test sends JSON instead and names its
    // own type.
    const char* form = "application/x-www-form-urlencoded";
}

// One service is started for the whole suite, so favourites, drag-out entries and points left by
// one test are there for the next. The tests that count entries use different accounts for that
// reason: favourites belong to the free account, drag-outs to the lapsed one. GetUser expects the
// subscriber's 25 points, so it has to run before the purchase test that spends from them.
class LibraryContract : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = new RunningService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    static RunningService* service;

    // Takes the id from the running library, so the tests need no fixed ids; at() throws if the
    // library has fewer loops than the index asks for.
    static std::string loopId (size_t index) { return service->get().library().loops().at (index).recipe.id; }
};
RunningService* LibraryContract::service = nullptr;

TEST_F (LibraryContract, GetUserDescribesEachDemoAccount)
{
    struct Case
    {
        const char* email;
        const char* role;
        const char* status; // "" for no subscription key
        int points;
    };
    // The accounts cover the combinations the purchase rules depend on: active with points, active
    // without, cancelled with points left over, and no subscription at all.
    const Case cases[] = { { "guest@quillora.local", "guest", "", 0 },
        { "subscriber@quillora.local", "user", "active", 25 },
        { "nopoints@quillora.local", "user", "active", 0 },
        { "lapsed@quillora.local", "user", "canceled", 5 },
        { "free@quillora.local", "user", "", 0 } };
    auto c = service->client();
    for (const auto& k : cases)
    {
        auto r = c.Get ("/api/v5/getUser", tokenHeader (service->tokenFor (k.email)));
        ASSERT_EQ (r->status, 200) << k.email;
        const auto data = json::parse (r->body).at ("data");
        EXPECT_EQ (data.at ("email"), k.email);
        EXPECT_EQ (data.at ("role"), k.role);
        EXPECT_EQ (data.at ("availablePoints"), k.points);
        // For an account without a subscription the key must be absent altogether; an empty or
        // null object would fail here.
        if (*k.status == '\0')
        {
            EXPECT_FALSE (data.contains ("subscription")) << k.email;
        }
        else
        {
            EXPECT_EQ (data.at ("subscription").at ("status"), k.status);
        }
    }
}

// Each path is tried with a token that was not obtained from a login, and the GET paths also with
// no token header at all.
TEST_F (LibraryContract, AuthenticatedCallsWithoutOrWithWrongToken401)
{
    auto c = service->client();
    const std::string wrong (64, 'f');
    for (const char* path : { "/api/v5/getUser", "/api/v5/filters", "/api/v5/favourites", "/api/v5/dragOutHistory" })
    {
        EXPECT_EQ (c.Get (path)->status, 401) << path;
        EXPECT_EQ (c.Get (path, tokenHeader (wrong))->status, 401) << path;
    }
    // All five paths get the same form body, although the recommendations call is otherwise sent
    // multipart data and the analytics call JSON. A 401 therefore shows that the token is judged
    // before the body's format.
    for (const char* path : { "/api/v5/favourites", "/api/v5/dragOutHistory", "/api/v5/purchase", "/api/v5/getRecommendations", "/api/v5/pluginAnalytics" })
    {
        auto r = c.Post (path, tokenHeader (wrong), "loopId=QL0001", form);
        EXPECT_EQ (r->status, 401) << path;
        EXPECT_TRUE (json::parse (r->body).contains ("message"));
    }
    EXPECT_EQ (c.Delete ("/api/v5/favourites/QL0001")->status, 401);
}

TEST_F (LibraryContract, FiltersOfferMoodInstrumentStyleAndOneMoreGroup)
{
    auto c = service->client();
    auto r = c.Get ("/api/v5/filters", tokenHeader (service->tokenFor ("free@quillora.local")));
    ASSERT_EQ (r->status, 200);
    const auto groups = json::parse (r->body);
    ASSERT_TRUE (groups.is_array());
    std::vector<std::string> names;
    for (const auto& g : groups)
    {
        names.push_back (g.at ("name"));
        EXPECT_FALSE (g.at ("values").empty());
        for (const auto& v : g.at ("values"))
            EXPECT_TRUE (v.is_string());
    }
    // Vectors compare element by element, so the order of the groups is part of the contract as
    // well as their names.
    EXPECT_EQ (names, (std::vector<std::string> { "Mood", "Instrument", "Style", "Era" }));
}

TEST_F (LibraryContract, FavouritesAddPageAndRemove)
{
    const auto token = service->tokenFor ("free@quillora.local");
    auto c = service->client();
    // Five favourites are the basis of every count below. The shift travels as the text "-2" and
    // comes back as the number -2.0.
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ (c.Post ("/api/v5/favourites", tokenHeader (token), formEncode ({ { "loopId", loopId (i) }, { "Shift", "-2" } }), form)->status, 200);

    // Page parameters in a GET body (the plug-in's way) and in the query string.
    auto page2 = getWithBody (c, "/api/v5/favourites", "pageNo=2&perPage=2", token);
    ASSERT_TRUE (page2);
    ASSERT_EQ (page2->status, 200);
    const auto data = json::parse (page2->body).at ("data");
    // The total counts all favourites, not those on the page, while index repeats the page number
    // asked for.
    EXPECT_EQ (data.at ("total"), 5);
    EXPECT_EQ (data.at ("index"), 2);
    ASSERT_EQ (data.at ("loops").size(), 2u);
    const auto& loop = data.at ("loops")[0];
    for (const char* key : { "LoopId", "AudioUrl", "TrackTitle", "Key", "BeatsPerMinute", "TrackLength", "Points", "Owned", "Favourite",
             "WaveGraphData", "Shift", "Tuned", "createdAt", "addToCartUri", "matchHistoryId", "Distance" })
        EXPECT_TRUE (loop.contains (key)) << key;
    EXPECT_EQ (loop.at ("Favourite"), true);
    EXPECT_EQ (loop.at ("Shift"), -2.0);
    EXPECT_EQ (loop.at ("WaveGraphData").size(), 560u);
    // A find result of 0 means that the address starts with this text; the port after it is left
    // open because it differs from run to run.
    EXPECT_EQ (loop.at ("addToCartUri").at ("href").get<std::string>().find ("http://127.0.0.1:"), 0u);

    auto query = c.Get ("/api/v5/favourites?pageNo=3&perPage=2", tokenHeader (token));
    // The same path and method that added favourites above answers with a page here, because the
    // body carries page fields and no loopId.
    auto asPost = c.Post ("/api/v5/favourites", tokenHeader (token), "pageNo=1&perPage=4", form); // a client that cannot send a GET body
    EXPECT_EQ (json::parse (asPost->body).at ("data").at ("loops").size(), 4u);
    // Pages 1 and 2 take four of the five favourites, which leaves one for page 3.
    EXPECT_EQ (json::parse (query->body).at ("data").at ("loops").size(), 1u);

    // The filter value is taken from a loop that is already a favourite, so there is at least one
    // entry it should match.
    const std::string instrument = json::parse (page2->body).at ("data").at ("loops")[0].at ("Instrument");
    auto filtered = getWithBody (c, "/api/v5/favourites", formEncode ({ { "Instrument", instrument }, { "pageNo", "1" }, { "perPage", "30" } }), token);
    for (const auto& l : json::parse (filtered->body).at ("data").at ("loops"))
        EXPECT_EQ (l.at ("Instrument"), instrument);

    // The first removal succeeds and the second finds nothing to remove, so a repeated DELETE is
    // answered with 404 and the total falls from 5 to 4, not to 3.
    EXPECT_EQ (c.Delete ("/api/v5/favourites/" + loopId (0), tokenHeader (token))->status, 200);
    EXPECT_EQ (c.Delete ("/api/v5/favourites/" + loopId (0), tokenHeader (token))->status, 404);
    auto after = c.Get ("/api/v5/favourites", tokenHeader (token));
    EXPECT_EQ (json::parse (after->body).at ("data").at ("total"), 4);
}

TEST_F (LibraryContract, DragOutHistoryRecordsAndPagesWithMatchHistoryFilter)
{
    const auto token = service->tokenFor ("lapsed@quillora.local");
    auto c = service->client();
    // Two ids of 24 characters, the length the match call gives its own history ids, that differ
    // so the filter below can tell the entries apart.
    const std::string historyA (24, 'a'), historyB (24, 'b');
    ASSERT_EQ (c.Post ("/api/v5/dragOutHistory", tokenHeader (token),
                    formEncode ({ { "loopId", loopId (1) }, { "matchHistoryId", historyA }, { "bpm", "120" }, { "shift", "3" } }), form)
                   ->status,
        200);
    ASSERT_EQ (c.Post ("/api/v5/dragOutHistory", tokenHeader (token),
                    formEncode ({ { "loopId", loopId (2) }, { "matchHistoryId", historyB }, { "bpm", "97" }, { "shift", "0" } }), form)
                   ->status,
        200);

    auto all = getWithBody (c, "/api/v5/dragOutHistory", "pageNo=1&perPage=30", token);
    const auto data = json::parse (all->body).at ("data");
    EXPECT_EQ (data.at ("total"), 2);
    EXPECT_EQ (data.at ("loops")[0].at ("LoopId"), loopId (2)); // newest first
    // The entry posted first comes last, so index 1 must carry historyA and the shift 3 that was
    // sent with it.
    EXPECT_EQ (data.at ("loops")[1].at ("matchHistoryId"), historyA);
    EXPECT_EQ (data.at ("loops")[1].at ("Shift"), 3.0);

    // The filter field is spelt with a capital M, unlike the matchHistoryId field that records the
    // entry.
    auto one = getWithBody (c, "/api/v5/dragOutHistory", "pageNo=1&perPage=30&MatchHistoryId=" + historyA, token);
    EXPECT_EQ (json::parse (one->body).at ("data").at ("total"), 1);
}

// Each refusal has its own cause: a guest, a cancelled subscription that still has 5 points, no
// subscription, and an active subscription with 0 points. All four answer 400 and must carry a
// message that is not empty.
TEST_F (LibraryContract, PurchaseFollowsTheSubscriptionRules)
{
    struct Case
    {
        const char* email;
        int status;
    };
    const Case refused[] = { { "guest@quillora.local", 400 }, { "lapsed@quillora.local", 400 }, { "free@quillora.local", 400 }, { "nopoints@quillora.local", 400 } };
    auto c = service->client();
    for (const auto& k : refused)
    {
        auto r = c.Post ("/api/v5/purchase", tokenHeader (service->tokenFor (k.email)), formEncode ({ { "loopId", loopId (3) } }), form);
        EXPECT_EQ (r->status, k.status) << k.email;
        EXPECT_FALSE (json::parse (r->body).at ("message").get<std::string>().empty()) << k.email;
    }
}

// The test reads the points before and after the purchase, then follows the returned address and
// varies it to see which forms are refused.
TEST_F (LibraryContract, PurchaseSpendsPointsAndGivesASignedFullQualityUrl)
{
    const std::string email = "subscriber@quillora.local";
    const auto token = service->tokenFor (email);
    const auto& loop = service->get().library().loops().at (4);
    auto c = service->client();
    const int before = json::parse (c.Get ("/api/v5/getUser", tokenHeader (token))->body)["data"]["availablePoints"];

    auto r = c.Post ("/api/v5/purchase", tokenHeader (token), formEncode ({ { "loopId", loop.recipe.id } }), form);
    ASSERT_EQ (r->status, 200);
    const std::string url = json::parse (r->body).at ("data").at ("newAudioUrl");
    const int after = json::parse (c.Get ("/api/v5/getUser", tokenHeader (token))->body)["data"]["availablePoints"];
    // Compared as a difference, so the test holds for whatever price the loop at this index has.
    EXPECT_EQ (after, before - loop.recipe.points);

    // Buying again costs nothing and answers a fresh address.
    EXPECT_EQ (c.Post ("/api/v5/purchase", tokenHeader (token), formEncode ({ { "loopId", loop.recipe.id } }), form)->status, 200);
    EXPECT_EQ (json::parse (c.Get ("/api/v5/getUser", tokenHeader (token))->body)["data"]["availablePoints"], after);

    const std::string path = url.substr (url.find ('/', std::string ("http://").size()));
    auto wav = c.Get (path); // no token: the address itself is the permission
    ASSERT_EQ (wav->status, 200);
    EXPECT_EQ (wav->body.substr (0, 4), "RIFF");
    EXPECT_EQ (wav->get_header_value ("Content-Type"), "audio/wav");

    // Swapping the last character for '1' if it is '0', and for '0' otherwise, makes sure that the
    // address really changes.
    std::string tampered = path;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    EXPECT_EQ (c.Get (tampered)->status, 403);
    // The bare path without any query must be refused too, even for a loop that has just been
    // bought.
    EXPECT_EQ (c.Get ("/audio/full/" + loop.recipe.id + ".wav")->status, 403);
    // Everything from the question mark on is taken from the bought loop's address and put behind
    // another loop's path.
    EXPECT_EQ (c.Get ("/audio/full/" + loopId (5) + ".wav" + path.substr (path.find ('?')))->status, 403); // signature is per loop

    // Previews, unlike the full files, are served with neither a token nor a signed query.
    auto preview = c.Get ("/audio/preview/" + loopId (5) + ".ogg");
    ASSERT_EQ (preview->status, 200);
    EXPECT_EQ (preview->body.substr (0, 4), "OggS");
}

// The token is valid in all four calls, so each 400 comes from the body: a number where a string
// belongs, an array instead of an object, and text that is not JSON.
TEST_F (LibraryContract, PluginAnalyticsTakesAnObjectOfStrings)
{
    const auto token = service->tokenFor ("free@quillora.local");
    auto c = service->client();
    EXPECT_EQ (c.Post ("/api/v5/pluginAnalytics", tokenHeader (token), R"({"hostInfo":"Logic","wrapperType":"VST3"})", "application/json")->status, 200);
    EXPECT_EQ (c.Post ("/api/v5/pluginAnalytics", tokenHeader (token), R"({"hostInfo":3})", "application/json")->status, 400);
    EXPECT_EQ (c.Post ("/api/v5/pluginAnalytics", tokenHeader (token), R"(["x"])", "application/json")->status, 400);
    EXPECT_EQ (c.Post ("/api/v5/pluginAnalytics", tokenHeader (token), "{not json", "application/json")->status, 400);
}
