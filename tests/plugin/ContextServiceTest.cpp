#include "plugin/QlsProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::TempHome;

// The job pool is the first thing the context stops: a job still running when the plug-in closes
// is named in the log and the rest of the context goes only after it.
TEST (ContextService, ClosingThePlugInShutsThePoolDownFirst)
{
    TempHome home;
    std::atomic<bool> jobFinished { false };
    {
        QlsProcessor processor;
        auto& context = processor.getContext();
        EXPECT_EQ (context.api().apiUrl ("getUser"), "https://api.quillora.com/api/v5/getUser");

        std::atomic<bool> started { false };
        context.async().addJob ("slow context job", [&]
            {
                started = true;
                juce::Thread::sleep (800); // ignores the exit signal, as a lambda job cannot see it
                jobFinished = true; });
        ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
            { return started.load(); }));
    }
    EXPECT_TRUE (jobFinished.load());

    const auto log = home.logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("Async task added: slow context job"));
    EXPECT_TRUE (log.contains ("Job Running / Queued after shutdown timer slow context job"));
    EXPECT_FALSE (log.contains ("STILL running at cold shutdown"));
}
