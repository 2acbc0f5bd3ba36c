#include "account/QlsCredentialCache.h"
#include "support/LocalService.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>

using qls::test::LocalService;
using qls::test::TempHome;

namespace
{
    struct DriverRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** The main job's session, run by its driver. It inherits the test's temporary HOME and takes
        its password from the environment. */
    DriverRun runDriver (const LocalService& service, const juce::String& email, const juce::File& out)
    {
        ::setenv ("QLS_DRIVER_PASSWORD", service.password (email).toRawUTF8(), 1);
        juce::StringArray args { QLS_SESSION_DRIVER, "--api-base", service.apiBase(), "--web-base", service.webBase(),
            "--email", email, "--out", out.getFullPathName() };
        juce::ChildProcess child;
        DriverRun run;

        if (child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            run.output = child.readAllProcessOutput();

            if (child.waitForProcessToFinish (240000))
                run.exitCode = (int) child.getExitCode();
            else
                child.kill();
        }

        ::unsetenv ("QLS_DRIVER_PASSWORD");
        return run;
    }
}

TEST (SessionFlow, TheMainJobsSessionSucceedsAgainstTheLocalServiceAndLogsNoSecret)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service (QLS_BUILD_SERVER is off)";

    LocalService service;
    ASSERT_TRUE (service.isRunning());
    TempHome home;
    const auto email = juce::String ("subscriber@quillora.local");

    const auto run = runDriver (service, email, home.folder().getChildFile ("out"));
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Every step succeeded.")) << run.output;

    // Nothing that would let a reader of the log act as the user.
    const auto log = home.logFile().loadFileAsString();
    ASSERT_TRUE (log.isNotEmpty());
    EXPECT_FALSE (log.contains (service.password (email)));

    bool parsed = false;
    const auto stored = QlsCredentialCache::parseFile (home.appFolder().getChildFile ("quillora.usr").loadFileAsString(), parsed);
    if (stored.refreshToken.isNotEmpty())
    {
        EXPECT_FALSE (log.contains (stored.refreshToken));
    }

    // The login's HMAC-SHA256 of the nonce, in hex. (Long hex runs elsewhere are the signatures of
    // the service's loop addresses, which the log may show.)
    EXPECT_FALSE (std::regex_search (log.toStdString(), std::regex ("hash\\W{0,6}[0-9a-fA-F]{64}", std::regex::icase)));
}
