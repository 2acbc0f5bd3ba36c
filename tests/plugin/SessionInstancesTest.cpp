// Two plug-in instances in one process share one credential file: a login or logout in one
// reaches the other on its next credential tick, which the tests drive directly.

#include "account/SessionRig.h"
#include "plugin/QlsProcessor.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    struct Instance
    {
        explicit Instance (const LoopbackServer& server)
        {
            useServer (processor.getContext().settings(), server);
            control().addListener (&events);
        }

        ~Instance() { control().removeListener (&events); }

        QlsContext& context() { return processor.getContext(); }
        QlsUserControl& control() { return context().userControl(); }

        bool waitFor (int state)
        {
            return runMessageLoopUntil ([&]
                { return control().getLoginState() == state && (control().getLoginThread() == nullptr || ! control().getLoginThread()->isThreadRunning()); },
                10000);
        }

        QlsProcessor processor;
        SessionEvents events;
    };

    struct TwoInstances : ::testing::Test
    {
        TempHome home;
        LoopbackServer server;
        std::unique_ptr<Instance> first, second;

        void SetUp() override
        {
            // Each test's own changes to the healthy service.
            scriptAccountService (server, overrides());
            first = std::make_unique<Instance> (server);
            second = std::make_unique<Instance> (server);
        }

        virtual Overrides overrides() const { return {}; }

        void TearDown() override
        {
            second.reset();
            first.reset();
        }
    };
}

TEST_F (TwoInstances, ALoginInOneLogsTheOtherInAsTheSameUser)
{
    EXPECT_EQ (first->context().credentialCache().getFile(), second->context().credentialCache().getFile());

    first->control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    ASSERT_TRUE (first->waitFor (QlsUserControl::loggedIn));

    second->context().credentialCache().timerCallback();
    ASSERT_NE (second->control().getLoginThread(), nullptr);
    EXPECT_EQ (second->control().getLoginThread()->getThreadName(), "QlsUserDataRefreshThread");
    ASSERT_TRUE (second->waitFor (QlsUserControl::loggedIn));

    EXPECT_EQ (second->control().getUsername(), first->control().getUsername());
    EXPECT_EQ (second->context().userData().get().email, "ann@example.com");
    EXPECT_EQ (ApiRig::multipartField (server.requestsTo ("/api/v5/auth/refreshsession").at (0).body, "token"), "REFRESH-1");

    first->context().credentialCache().timerCallback();
    EXPECT_EQ (server.requestsTo ("/api/v5/auth/refreshsession").size(), 1u) << "the writer does not follow its own write";
}

TEST_F (TwoInstances, ALogoutInOneLogsTheOtherOut)
{
    first->control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    ASSERT_TRUE (first->waitFor (QlsUserControl::loggedIn));
    second->context().credentialCache().timerCallback();
    ASSERT_TRUE (second->waitFor (QlsUserControl::loggedIn));

    first->control().logoutUser();
    EXPECT_EQ (first->events.logouts, 0);
    second->context().credentialCache().timerCallback();

    EXPECT_EQ (second->control().getLoginState(), QlsUserControl::loggedOut);
    EXPECT_EQ (second->events.logouts, 1);
    EXPECT_FALSE (second->context().userData().get().valid);
    EXPECT_TRUE (second->control().getAccessToken().tokenHeader.isEmpty());
}

TEST_F (TwoInstances, AGuestLoginStaysInItsInstance)
{
    first->control().beginLoginWithNewCredentials ("guest@quillora.local", "quillora-guest", true);
    ASSERT_TRUE (first->waitFor (QlsUserControl::loggedIn));
    second->context().credentialCache().timerCallback();

    EXPECT_FALSE (first->context().credentialCache().getFile().exists());
    EXPECT_EQ (second->control().getLoginThread(), nullptr);
    EXPECT_EQ (second->control().getLoginState(), QlsUserControl::undecided);
}

//==============================================================================
TEST_F (TwoInstances, TheStartUpThreadRunsAfterTheFirstLoginOnlyAndAChoiceSurvivesALaterLogin)
{
    auto& filters = first->context().filterHolder();
    EXPECT_TRUE (filters.getCriteria().groups.empty());

    first->control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    ASSERT_TRUE (first->waitFor (QlsUserControl::loggedIn));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return filters.getCriteria().groups.size() == 2; }));

    const auto criteria = filters.getCriteria();
    EXPECT_EQ (criteria.groups[0].name, "Mood");
    EXPECT_EQ (criteria.groups[1].values, juce::StringArray ({ "a2", "A10", "b" }));
    EXPECT_EQ (server.requestsTo ("/api/v5/filters").at (0).header ("token"), "ACCESS-1");
    EXPECT_EQ (filters.getChoices().matchMode, 1);

    auto choices = filters.getChoices();
    choices.matchMode = 2;
    choices.groups[0].values = { "Dark" };
    filters.setChoices (choices);

    first->control().logoutUser();
    first->control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    ASSERT_TRUE (first->waitFor (QlsUserControl::loggedIn));
    drainMessageLoop();

    EXPECT_EQ (server.requestsTo ("/api/v5/filters").size(), 1u);
    EXPECT_EQ (filters.getChoices().matchMode, 2);
    EXPECT_EQ (filters.getChoices().groups[0].values, juce::StringArray ("Dark"));
    EXPECT_EQ (first->events.firstLogins, 1);
}

namespace
{
    struct TwoInstancesWithoutFilters : TwoInstances
    {
        Overrides overrides() const override { return { { "GET /api/v5/filters", ScriptedReply::text ("down", 500) } }; }
    };
}

TEST_F (TwoInstancesWithoutFilters, AFailedFilterFetchStillResetsTheChoices)
{
    auto& filters = second->context().filterHolder();
    QlsFilterChoices stale;
    stale.matchMode = 3;
    stale.groups.push_back ({ "Mood", { "Old" } });
    filters.setChoices (stale);

    second->control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
    ASSERT_TRUE (second->waitFor (QlsUserControl::loggedIn));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return filters.getChoices().matchMode == 1; }));
    EXPECT_TRUE (filters.getChoices().groups.empty());
    EXPECT_FALSE (filters.getCriteria().received);
}
