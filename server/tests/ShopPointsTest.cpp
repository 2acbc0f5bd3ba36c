// Points bought on the web pages and loops bought from the plug-in at the same time,
// over loopback: every pack is added and every purchase is charged, whatever the order.

#include "support/ServiceFixture.h"
#include "web/ShopPages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    const char* form = "application/x-www-form-urlencoded";

    int pointsOf (httplib::Client& client, const std::string& token)
    {
        auto r = client.Get ("/api/v5/getUser", tokenHeader (token));
        return r && r->status == 200 ? json::parse (r->body).at ("data").at ("availablePoints").get<int>() : -1;
    }
} // namespace

class ShopPoints : public ::testing::Test
{
protected:
    void SetUp() override { service = std::make_unique<RunningService>(); }
    std::unique_ptr<RunningService> service;
};

TEST_F (ShopPoints, PacksAndLoopPurchasesAtOnceAddUpExactly)
{
    const std::string email = "subscriber@quillora.local";
    auto c = service->client();
    auto signIn = c.Post ("/login", formEncode ({ { "email", email }, { "password", service->passwordOf (email) } }), form);
    ASSERT_TRUE (signIn && signIn->status == 303);
    const std::string setCookie = signIn->get_header_value ("Set-Cookie");
    const httplib::Headers cookie { { "Cookie", setCookie.substr (0, setCookie.find (';')) } };
    const std::string token = service->tokenFor (email);
    const int start = pointsOf (c, token);
    ASSERT_GE (start, 0);

    std::atomic<int> packs { 0 };
    auto buyPack = [&] (httplib::Client& client, const std::string& body)
    {
        auto r = client.Post ("/subscriptions", cookie, body, form);
        if (r && r->status == 200 && r->body.find ("does not apply") == std::string::npos)
            ++packs;
        else
            ADD_FAILURE() << "a pack was refused: " << (r ? r->body : httplib::to_string (r.error()));
    };

    // One pack whose form takes the server a while to read (a long tail of empty
    // fields): whatever the others do while it is handled must stand.
    std::atomic<bool> slowPackDone { false };
    std::thread slowPack ([&]
        {
            auto client = service->client();
            std::string body = "action=points";
            body.reserve (body.size() + 4'000'000);
            while (body.size() < 4'000'000)
                body += "&f";
            buyPack (client, body);
            slowPackDone = true; });

    // Meanwhile clients alternate loop purchases through the API with ordinary packs,
    // at least a few dozen requests in all, and go on with packs until the slow one is done.
    const auto& loops = service->get().library().loops();
    std::atomic<size_t> nextLoop { 0 };
    std::mutex boughtLock;
    std::set<std::string> bought;
    int boughtPrices = 0;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back ([&]
            {
                auto client = service->client();
                for (int n = 0; n < 16 || (! slowPackDone && n < 400); ++n)
                {
                    const size_t i = n % 2 == 0 ? nextLoop++ : loops.size();
                    if (i >= loops.size())
                    {
                        buyPack (client, "action=points");
                        continue;
                    }
                    auto r = client.Post ("/api/v5/purchase", tokenHeader (token), formEncode ({ { "loopId", loops[i].recipe.id } }), form);
                    if (r && r->status == 200 && ! json::parse (r->body).at ("data").at ("alreadyOwned").get<bool>())
                    {
                        std::lock_guard<std::mutex> g (boughtLock);
                        bought.insert (loops[i].recipe.id);
                        boughtPrices += loops[i].recipe.points;
                    }
                    else if (! r || r->body.find ("Not enough points") == std::string::npos)
                        ADD_FAILURE() << "purchase of " << loops[i].recipe.id << ": " << (r ? r->body : httplib::to_string (r.error()));
                } });
    for (auto& t : clients)
        t.join();
    slowPack.join();

    EXPECT_GE (packs.load(), 24);
    EXPECT_GE (bought.size(), 10u);
    EXPECT_EQ (pointsOf (c, token), start + ShopPages::pointsPerPack * packs - boughtPrices) << packs << " packs, " << bought.size() << " loops bought";
    const auto user = service->get().store().userByEmail (email);
    ASSERT_TRUE (user);
    EXPECT_EQ (service->get().store().ownedLoops (user->id), bought);
}
