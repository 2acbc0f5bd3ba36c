/*
 * Exercises the service client against a loopback server: how it builds addresses from settings,
 * which development bases it accepts, how it ranks version texts and how it settles the API
 * version. Tests that need a client create their own ApiRig, script the server's replies or change
 * settings first, and then call the client. Outcomes are read back from three places: the return
 * value, the notices pending in rig.ui and the lines caught by CapturingLogger.
 */
#include "ApiRig.h"
#include "service/QlsHmac.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

TEST (QuilloraApiUrls, FollowTheEnvironmentAndTheOverride)
{
    ApiRig rig;
    const auto base = rig.server.baseUrl();
    EXPECT_EQ (rig.api.apiUrl ("auth/login"), base + "api/v5/auth/login");
    // The override swaps only the version part of API addresses; the web and plugin pages below
    // carry no version.
    rig.settings.setValue ("apiOverride", "v6");
    EXPECT_EQ (rig.api.apiUrl ("auth/login"), base + "api/v6/auth/login");
    EXPECT_EQ (rig.api.webPageUrl ("register"), base + "register");
    EXPECT_EQ (rig.api.socialLoginPageUrl ("Ab3.-x9Q", qls::LoginProvider::google), base + "plugin/Ab3.-x9Q/GL");
    EXPECT_EQ (rig.api.socialLoginPageUrl ("id", qls::LoginProvider::facebook), base + "plugin/id/FB");
    EXPECT_EQ (rig.api.socialLoginPageUrl ("id", qls::LoginProvider::apple), base + "plugin/id/AP");

    // This base has no trailing slash, so the client has to add one before "v6". The override set
    // above is still in force.
    rig.settings.setValue ("devApiBase", "http://127.0.0.1:9/api");
    EXPECT_EQ (rig.api.apiUrl ("getUser"), "http://127.0.0.1:9/api/v6/getUser");
    // Plain http to another host is ignored, and the address falls back to port 8787 on this
    // machine.
    rig.settings.setValue ("devApiBase", "http://example.com/api/");
    EXPECT_EQ (rig.api.apiUrl ("getUser"), "http://127.0.0.1:8787/api/v6/getUser");

    // Both devApiBase and apiOverride are still set here, yet production uses its fixed host and
    // goes back to v5.
    rig.settings.setEnvironment (QlsSettings::Environment::production);
    EXPECT_EQ (rig.api.apiUrl ("auth/login"), "https://api.quillora.com/api/v5/auth/login");
    EXPECT_EQ (rig.api.webPageUrl ("cart"), "https://www.quillora.com/cart");
    rig.settings.setEnvironment (QlsSettings::Environment::staging);
    EXPECT_TRUE (rig.api.apiBase().startsWith ("https://"));
    rig.settings.setEnvironment (QlsSettings::Environment::beta);
    EXPECT_TRUE (rig.api.webBase().startsWith ("https://"));

    EXPECT_EQ (QuilloraApi::updateUrl(), "https://www.quillora.com/plugin-versions/");
}

TEST (QuilloraApiUrls, PlainHttpOnlyToThisMachine)
{
    for (const auto* ok : { "https://x.example/api/", "http://127.0.0.1:8787/api/", "http://localhost/", "http://[::1]:80/" })
        EXPECT_TRUE (QuilloraApi::isAcceptableDevBase (ok)) << ok;

    // The second and third entries begin like the loopback address, so comparing prefixes is not
    // enough. In the third, the text before the @ is user information and the host is what follows
    // it.
    for (const auto* bad : { "http://example.com/", "http://127.0.0.1.evil.com/", "http://127.0.0.1:80@evil.com/", "ftp://127.0.0.1/", "" })
        EXPECT_FALSE (QuilloraApi::isAcceptableDevBase (bad)) << bad;
}

TEST (QuilloraApi, SocialLoginIdsAreEightSafeCharacters)
{
    const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    juce::StringArray seen;

    for (int i = 0; i < 50; ++i)
    {
        const auto id = QuilloraApi::newSocialLoginId();
        EXPECT_EQ (id.length(), 8) << id;
        EXPECT_TRUE (id.containsOnly (alphabet)) << id;
        seen.addIfNotAlreadyThere (id);
    }
    // Duplicates were not added, so the size counts distinct ids. With 65 characters in 8 places a
    // repeat is very unlikely; the bound still leaves room for chance.
    EXPECT_GT (seen.size(), 45);
}

TEST (QuilloraApi, CompareVersionsTable)
{
    struct Case
    {
        const char* a;
        const char* b;
        // 2 when a is newer, 1 when both are equal, 0 when a is older.
        int expected;
    };
    // Parts compare as numbers, so 2.10 is above 2.9 and 007 equals 7. Absent trailing parts count
    // as zero, a part too long for 64 bits still ranks as large, and "2.0.5-beta" ranks below
    // "2.0.5".
    for (const auto& c : { Case { "2.10", "2.9", 2 }, Case { "2.0", "2", 1 }, Case { "2.a", "3", 0 }, Case { "3", "x", 2 }, Case { "2.0.5", "2.0.5", 1 },
             Case { "2.0.5.0", "2.0.5", 1 }, Case { "2.0.50", "2.0.5", 2 }, Case { "1.9", "1.10", 0 }, Case { "007", "7", 1 },
             Case { "99999999999999999999", "1", 2 }, Case { "2.0.5-beta", "2.0.5", 0 } })
        EXPECT_EQ (QuilloraApi::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

//==============================================================================
TEST (QuilloraApiVersion, NegotiationOutcomes)
{
    struct Case
    {
        const char* name;
        int versionStatus;
        const char* versionReply;
        const char* previous;
        // Null leaves the setting alone, so the client asks for v5.
        const char* apiOverride;
        bool expected;
        const char* notice; // empty: none
        int kind;
        // An empty text means the log is not checked, not that it must be empty.
        const char* logLine;
    };

    const Case cases[] = {
        { "active", 200, R"({"active":["v4","v5"],"current":"v6"})", R"(["2.0.1"])", nullptr, true, "", 0, "" },
        { "current", 200, R"({"active":["v4"],"current":"v5"})", R"([])", nullptr, true, "", 0, "" },
        { "no active list", 200, R"({"current":"v5"})", R"([])", nullptr, true, "", 0, "" },
        { "unsupported", 200, R"({"active":["v4"],"current":"v6"})", R"([])", nullptr, false, "You must update to continue", 0, "Api version no longer supported by Server" },
        { "override", 200, R"({"active":["v4"],"current":"v6"})", R"([])", "v6", true, "API defined in settings is not supported by server", 1,
            "Api version overridden in settings, forcing plugin to continue despite mismatch." },
        { "malformed", 200, R"(["v5"])", R"([])", nullptr, false, "Communication error", 0, "Exception during api Version negotiation." },
        { "active not text", 200, R"({"active":[5]})", R"([])", nullptr, false, "Communication error", 0, "Exception during api Version negotiation." },
        { "offline", 503, R"({})", R"([])", nullptr, false, "Offline, please check your internet connection or contact our support", 0, "" },
        { "out of date", 200, R"({"active":["v5"]})", R"(["v2.0.5"])", nullptr, false, "Your Quillora plugin is out of date. Please update to the latest version before Login.", 0, "" },
        { "out of date 2", 200, R"({"active":["v5"]})", R"(["2.0.5.0"])", nullptr, false, "Your Quillora plugin is out of date. Please update to the latest version before Login.", 0, "" },
        { "not us", 200, R"({"active":["v5"]})", R"(["2.0.50","2.0.5-beta"])", nullptr, true, "", 0, "" },
    };

    for (const auto& c : cases)
    {
        CapturingLogger log;
        ApiRig rig;
        rig.server.on ("GET", "/api/version", ScriptedReply::json (c.versionReply, c.versionStatus));
        // The row's array text is spliced in, giving for example
        // {"current":"2.1","active":[],"previous":["v2.0.5"]}.
        rig.server.on ("GET", "/api/plugin_version", ScriptedReply::json (std::string (R"({"current":"2.1","active":[],"previous":)") + c.previous + "}"));

        if (c.apiOverride != nullptr)
            rig.settings.setValue ("apiOverride", c.apiOverride);

        EXPECT_EQ (rig.api.negotiateApiVersion(), c.expected) << c.name;
        const auto notices = rig.ui.getPendingNotifications();

        if (juce::String (c.notice).isEmpty())
        {
            EXPECT_TRUE (notices.empty()) << c.name;
        }
        else
        {
            // Must be an ASSERT: with no notice, notices[0] below would read past the end.
            ASSERT_EQ (notices.size(), 1u) << c.name;
            EXPECT_EQ (notices[0].message, c.notice) << c.name;
            EXPECT_EQ (notices[0].kind, c.kind) << c.name;
            const bool offline = c.versionStatus != 200;
            EXPECT_EQ (notices[0].actionText, offline ? "" : "Update") << c.name;
            EXPECT_EQ (notices[0].actionUrl, offline ? "" : QuilloraApi::updateUrl()) << c.name;
        }

        if (juce::String (c.logLine).isNotEmpty())
        {
            EXPECT_EQ (log.count (c.logLine), 1) << c.name;
        }
    }
}

TEST (QuilloraApiVersion, WithNoServerTheCheckReportsOffline)
{
    ApiRig rig;
    {
        // Lives only long enough to supply an address; after this block nothing answers there.
        LoopbackServer gone;
        rig.settings.setValue ("devApiBase", gone.baseUrl() + "api/");
    }
    // Login runs the version check first, so an unreachable server shows up as result 2 plus one
    // notice.
    EXPECT_EQ (rig.api.login ("ann@example.com", "pw").result, 2);
    const auto notices = rig.ui.getPendingNotifications();
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].message, "Offline, please check your internet connection or contact our support");
}

TEST (QuilloraApiVersion, PluginVersionsKeepWhatWasReadBeforeAFault)
{
    CapturingLogger log;
    ApiRig rig;
    // "previous" is a text where an array is expected. "current" is decoded before that fault and
    // survives it, without its "v", while valid stays false.
    rig.server.on ("GET", "/api/plugin_version", ScriptedReply::json (R"({"message":{"current":"v3.0","previous":"bad"}})"));
    const auto v = rig.api.getPluginVersions();
    EXPECT_EQ (v.current, "3.0");
    EXPECT_FALSE (v.valid);
    EXPECT_EQ (log.count ("Exception during get Latest Plugin version"), 1);
}
