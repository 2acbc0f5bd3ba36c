// The service's own log carries method, path, status and time, never a secret.

#include "security/Crypto.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// Runs one client session against a loopback service whose log lines a callback collects, then
// searches each line for seven values met on the way: the password, both token pairs, a social
// login id and a link signature. The requests carry such values in form bodies, a header, a path
// and a query. Order matters: the refresh needs the sign-in's refresh token, and the purchases
// need the renewed access token.
TEST (RequestLog, NamesEachRequestAndHoldsNoSecret)
{
    // Declared before the service, so both outlive it: the callback holds references to them for
    // as long as the service runs.
    std::mutex lock;
    std::vector<std::string> lines;
    RunningService service (RunningService::testConfig(), [&] (const std::string& line)
        {
                                std::lock_guard<std::mutex> g (lock);
                                lines.push_back (line); });

    const std::string email = "subscriber@quillora.local";
    const std::string password = service.passwordOf (email);
    const auto login = service.login (email, password);
    ASSERT_FALSE (login.is_null());
    const std::string token = login.at ("token");
    auto c = service.client();
    Multipart refresh;
    refresh.fields = { { "user", email }, { "token", login.at ("refresh_token") } };
    const auto renewed = json::parse (c.Post ("/api/v5/auth/refreshsession", refresh.body(), refresh.contentType())->body);
    const std::string current = renewed.at ("token"); // the refresh retired the first access token
    c.Post ("/api/v5/purchase", tokenHeader (current), "loopId=QL0002", "application/x-www-form-urlencoded");
    const std::string socialId = "Lg9.Q-x2";
    c.Post ("/api/v5/auth/storeSocialLoginToken", "pluginId=" + socialId, "application/x-www-form-urlencoded");
    c.Get ("/plugin/" + socialId + "/AP");
    const auto owned = json::parse (c.Post ("/api/v5/purchase", tokenHeader (current), "loopId=QL0002", "application/x-www-form-urlencoded")->body);
    const std::string url = owned.at ("data").at ("newAudioUrl");
    // Skips the three characters of "&s=" and takes the rest, so the signature has to be the last
    // query parameter.
    const std::string signature = url.substr (url.find ("&s=") + 3);
    c.Get (url.substr (url.find ("/audio/")));

    // The service is still running here, so reading the lines needs the same lock as the callback.
    std::lock_guard<std::mutex> g (lock);
    // With an empty log the search for secrets would pass without proving anything.
    ASSERT_GE (lines.size(), 6u);
    bool sawLogin = false;
    for (const auto& line : lines)
    {
        sawLogin = sawLogin || line.find ("POST /api/v5/auth/login 200") != std::string::npos;
        for (const std::string& secret : { password, token, login.at ("refresh_token").get<std::string>(), renewed.at ("token").get<std::string>(),
                 renewed.at ("refresh_token").get<std::string>(), socialId, signature })
            EXPECT_EQ (line.find (secret), std::string::npos) << line;
    }
    EXPECT_TRUE (sawLogin);
}
