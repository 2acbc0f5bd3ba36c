// The plug-in version check: the comparison, the four notices against a scripted service, and the
// one-shot start about a second after an instance opens.

#include "plugin/QlsProcessor.h"
#include "plugin/QlsUpdateRequiredDetector.h"
#include "service/ApiRig.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    const char* const cannotContact = "Cannot contact Quillora systems. Please check your internet connection. ";
    const char* const outOfDate = "Your Quillora plugin is out of date. Please update to the latest version.";
    const char* const newVersion = "A new version is available";
    const char* const preRelease = "You are running a pre-release version of Quillora Loop Scout. ";
}

TEST (UpdateRequiredDetector, ComparesVersionsPartByPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int result;
    };

    const Case cases[] = {
        { "2.0.5", "2.0.5", 1 },
        { "2.0.4", "2.0.5", 0 },
        { "2.1", "2.0.5", 2 },
        { "2.0.5.0", "2.0.5", 1 },
        { "2.0.10", "2.0.9", 2 },
        { "", "", 1 },
        { "2.0.5-beta", "1", 0 },
        { "1", "2.x", 2 },
        { "v2", "v2", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QlsUpdateRequiredDetector::compareVersions (c.a, c.b), c.result) << c.a << " vs " << c.b;

    EXPECT_EQ (QlsUpdateRequiredDetector::ownVersion(), "2.0.5");
}

TEST (UpdateRequiredDetector, TellsTheUserWhatTheServiceSays)
{
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        const char* message; // null: no notice
        int kind;
        bool updateAction;
        const char* logLine;
    };

    const auto versions = [] (const std::string& current, const std::string& previous = "")
    {
        return ScriptedReply::json (R"({"current":")" + current + R"(","previous":[)" + previous + R"(],"active":[]})");
    };

    const Case cases[] = {
        { "current", versions ("v2.0.5"), nullptr, 0, false, nullptr },
        { "newer available", versions ("2.1"), newVersion, 1, true, nullptr },
        { "pre-release", versions ("2.0.4"), preRelease, 1, false, "Detected that the current version v2.0.5 is later than the current version of the plugin according to the API: 2.0.4" },
        { "outdated, current says equal", versions ("2.0.5", R"("2.0.1","v2.0.5")"), outOfDate, 0, true, nullptr },
        { "outdated, current says newer", versions ("3.0", R"("2.0.5")"), outOfDate, 0, true, nullptr },
        { "missing parts count as 0", versions ("2.0.5.0"), nullptr, 0, false, nullptr },
        { "unreadable current", versions ("latest"), preRelease, 1, false, nullptr },
        { "service error", ScriptedReply::json ("{}", 503), cannotContact, 0, false, "Call to get plugin version information did not complete." },
        { "undecodable answer", ScriptedReply::json (R"({"current":"2.1"})"), cannotContact, 0, false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ApiRig rig;
        rig.server.on ("GET", "/api/plugin_version", c.reply);
        CapturingLogger log;

        QlsUpdateRequiredDetector detector (rig.api, rig.ui);
        detector.runCheck();

        const auto notices = rig.ui.getPendingNotifications();

        if (c.message == nullptr)
        {
            EXPECT_TRUE (notices.empty()) << notices.front().message;
            continue;
        }

        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].message, c.message);
        EXPECT_EQ (notices[0].kind, c.kind);
        EXPECT_EQ (notices[0].actionText, c.updateAction ? "Update" : "");
        EXPECT_EQ (notices[0].actionUrl, c.updateAction ? rig.server.baseUrl() + "download/QuilloraLoopScout.pkg" : juce::String());

        if (c.logLine != nullptr)
        {
            EXPECT_EQ (log.count (c.logLine), 1) << log.lines().joinIntoString ("\n");
        }
    }
}

TEST (UpdateRequiredDetector, WithoutAServiceTheInstanceSaysSoAboutASecondAfterItOpens)
{
    TempHome home;
    const auto opened = juce::Time::getMillisecondCounter();
    auto processor = std::make_unique<QlsProcessor>();
    auto& context = processor->getContext();

    // In place before the timer can fire: its callback needs the message loop, not yet running.
    auto& settings = context.settings();
    settings.setEnvironment (QlsSettings::Environment::development);
    settings.setValue ("devApiBase", "http://127.0.0.1:1/api/"); // nothing listens on port 1

    const auto contacted = [&context]
    {
        for (const auto& n : context.uiAccess().getPendingNotifications())
            if (n.message == cannotContact)
                return true;

        return false;
    };

    EXPECT_FALSE (contacted()) << "the check waits for its timer";
    ASSERT_TRUE (runMessageLoopUntil (contacted, 15000));
    // JUCE's timer thread counts a new timer's delay from its own last wake-up, which may lie
    // before the timer was started (by up to the period of another timer it serves), so the
    // call can go out a little before a full second; a refused connection is answered at once.
    EXPECT_GE (juce::Time::getMillisecondCounter() - opened, (juce::uint32) QlsUpdateRequiredDetector::startDelayMs - 300);
    EXPECT_TRUE (context.updateDetector().waitForThreadToExit (5000));

    processor.reset();
}
