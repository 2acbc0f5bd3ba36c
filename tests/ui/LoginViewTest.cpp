/*
 * Takes the login panel through its ways in (typed account, guest, browser login, cached session)
 * and checks its messages, tip and pictures. Tests that need real logins run against a local
 * service and skip where the build has none; the others make do with the rig's loopback server.
 * Many call poll() by hand in place of a timer tick: the form is hidden until the view has decided
 * to show it, and the rig refuses to click a hidden button. Login threads then finish while the
 * message loop runs.
 */
#include "support/LocalService.h"
#include "support/Snapshot.h"
#include "ui/EditorRig.h"
#include "ui/QlsLoginView.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    constexpr const char* subscriber = "subscriber@quillora.local";

    /** A rig pointed at a fresh local service, its editor open on the login panel. */
    struct LoginRig
    {
        LoginRig()
        {
            // The address is set before the editor opens, so that the panel's first tick already
            // deals with the local service.
            rig.plugin.pointAt (service.webBase());
            rig.openEditor();
        }

        // Null once another panel has replaced the login panel, so it is asked for afresh instead
        // of kept.
        QlsLoginView* view() { return rig.panel<QlsLoginView>(); }

        /** Lets the view's timer and the login threads run until the recording panel shows. */
        bool reachesRecording (int timeoutMs = 20000)
        {
            return runMessageLoopUntil ([this]
                { return rig.ui().getPanelMode() == PanelMode::recording; },
                timeoutMs);
        }

        // Declared before the rig, so the service is still there while the rig shuts down.
        LocalService service;
        EditorRig rig;
    };
}

TEST (LoginView, AnAccountTypedIntoTheFormLogsInAndShowsRecording)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service";

    LoginRig r;
    // Asked of the service at run time, so the searches at the end look for the very text that was
    // typed.
    const auto password = r.service.password (subscriber);
    ASSERT_NE (r.view(), nullptr);
    r.view()->poll();

    ASSERT_TRUE (r.rig.type ("EMAIL ADDRESS", subscriber));
    ASSERT_TRUE (r.rig.type ("PASSWORD", password));
    ASSERT_TRUE (r.rig.click ("QlsLoginButton"));
    // The click has started the login; this tick lets the view take up the new state.
    r.view()->poll();
    EXPECT_EQ (r.view()->getLastLoginState(), QlsUserControl::loggingIn);
    EXPECT_FALSE (r.rig.find ("QlsLoginButton")->isVisible()); // the spinner replaces the form

    ASSERT_TRUE (r.reachesRecording());
    EXPECT_EQ (r.rig.context().userData().get().email, subscriber);
    EXPECT_GT (r.rig.context().userData().get().availablePoints, 0);

    // Read after the login has ended, so that what it wrote on the way is searched too. The
    // password must be in neither the log nor the settings file.
    const auto log = r.rig.home->logFile().loadFileAsString();
    EXPECT_FALSE (log.contains (password));
    EXPECT_FALSE (r.rig.context().settings().getFile().getFile().loadFileAsString().contains (password));
}

TEST (LoginView, AnEmptyFieldSendsNothingTurnsItsIconReddishAndSaysWhatItNeeds)
{
    EditorRig rig;
    rig.openEditor();
    auto* view = rig.panel<QlsLoginView>();
    ASSERT_NE (view, nullptr);
    view->poll();
    // Taken before the click as the untouched colour. The e-mail field is compared with it later,
    // as both icons start out alike.
    const auto plain = view->getPasswordField().getIconColour();

    ASSERT_TRUE (rig.type ("EMAIL ADDRESS", "ann@example.com"));
    ASSERT_TRUE (rig.click ("QlsLoginButton"));
    // Runs the loop for 300 ms to give a stray request time to go out. That is short of the second
    // after which the instance makes its own version check, which would also appear among the
    // server's requests.
    runMessageLoopUntil ([]
        { return false; },
        300);

    EXPECT_TRUE (rig.server.requests().empty());
    EXPECT_EQ (view->getPasswordField().getIconColour(), rig.ui().getColourScheme().graphic (82));
    EXPECT_EQ (view->getEmailField().getIconColour(), plain);
    // The empty field says in words what it needs, where its placeholder was.
    EXPECT_EQ (view->getPasswordField().getMissing(), "Enter your password");
    // The field's own record of what is missing and the text the editor really shows are checked
    // apart, as one could change without the other.
    EXPECT_EQ (view->getPasswordField().getEditor().getTextToShowWhenEmpty(), "Enter your password");
    EXPECT_EQ (view->getEmailField().getMissing(), "");
    EXPECT_EQ (rig.context().userControl().getLoginState(), QlsUserControl::loggedOut);
}

TEST (LoginView, GuestModeUsesTheAccountInTheSettingsOrTheBuiltInGuest)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service";

    {
        LoginRig r;
        auto& settings = r.rig.context().settings();
        // Stored before the click, so that guest mode finds an account and logs in as the
        // subscriber.
        settings.setValue ("user", subscriber);
        settings.setValue ("pass", r.service.password (subscriber));
        r.view()->poll();
        ASSERT_TRUE (r.rig.click ("guestMode"));
        ASSERT_TRUE (r.reachesRecording());
        EXPECT_EQ (r.rig.context().userData().get().email, subscriber);
    }
    {
        // A new rig with a home of its own, so the account stored above is not found and the
        // built-in guest is used.
        LoginRig r;
        r.view()->poll();
        ASSERT_TRUE (r.rig.click ("guestMode"));
        ASSERT_TRUE (r.reachesRecording());
        EXPECT_TRUE (r.rig.context().userData().get().isGuest);
        EXPECT_TRUE (r.rig.home->logFile().loadFileAsString().contains ("Begin guest login"));
    }
}

TEST (LoginView, ASocialLoginConfirmedInTheBrowserLogsInAndASecondProviderCancelsTheFirst)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service";

    LoginRig r;
    juce::StringArray opened;
    // Records the addresses instead of starting a browser. The opener belongs to no rig and holds
    // a reference to the local list, so the previous one is put back once both addresses are in.
    const auto previous = qls::setBrowserOpener ([&opened] (const juce::String& url)
        { opened.add (url); return true; });
    r.view()->poll();

    ASSERT_TRUE (r.rig.click ("Google Login"));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return opened.size() == 1; }));
    // A second press that lands before the view hides the providers (it does at its next tick).
    dynamic_cast<juce::Button*> (r.rig.find ("Facebook Login"))->triggerClick();
    // triggerClick only posts the click, so the loop has to run before the second address can
    // arrive.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return opened.size() == 2; }));
    qls::setBrowserOpener (previous);
    EXPECT_TRUE (opened[0].endsWith ("/GL"));
    EXPECT_TRUE (opened[1].endsWith ("/FB"));

    // The first login was cancelled: confirming its page no longer counts.
    r.view()->poll();
    // Still visible because the second login is waiting, although the first has been cancelled.
    EXPECT_TRUE (r.rig.find ("cancelLogin")->isVisible());

    // The user confirms the second in the browser.
    const auto form = "email=" + juce::URL::addEscapeChars (subscriber, true) + "&password=" + juce::URL::addEscapeChars (r.service.password (subscriber), true);
    // Posts the form as the browser would, to the second address alone. The values are escaped, so
    // the @ of the account travels as %40 and signs in the password cannot split the form.
    auto stream = juce::URL (opened[1]).withPOSTData (form).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData).withConnectionTimeoutMs (5000));
    ASSERT_NE (stream, nullptr);
    EXPECT_TRUE (stream->readEntireStreamAsString().contains ("You are signed in"));

    ASSERT_TRUE (r.reachesRecording (30000));
    EXPECT_EQ (r.rig.context().userData().get().email, subscriber);
}

TEST (LoginView, ACachedSessionLogsInWithoutAClick)
{
    if (! LocalService::isAvailable())
        GTEST_SKIP() << "this build has no local Quillora service";

    // Both rigs live in this home, one after the other. The first is destroyed before the second
    // is built, so the session can come only from what was stored.
    TempHome home;
    LocalService service;
    {
        EditorRig first (false);
        first.plugin.pointAt (service.webBase());
        // Logs in through the plug-in without opening an editor.
        ASSERT_TRUE (first.plugin.logIn (subscriber, service.password (subscriber)));
    }

    EditorRig second (false);
    second.plugin.pointAt (service.webBase());
    second.openEditor();
    auto* view = second.panel<QlsLoginView>();
    ASSERT_NE (view, nullptr);
    // Undecided: the form stays hidden; only the title, the divider and "OR" are drawn.
    EXPECT_FALSE (second.find ("QlsLoginButton")->isVisible());
    EXPECT_FALSE (second.find ("guestMode")->isVisible());

    // No poll by hand and no click here: the view's own timer has to find the session and move on.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return second.ui().getPanelMode() == PanelMode::recording; },
        20000));
    EXPECT_EQ (second.context().userData().get().email, subscriber);
}

TEST (LoginView, HoveringGuestModeShowsTheTip)
{
    EditorRig rig;
    rig.openEditor();
    auto* view = rig.panel<QlsLoginView>();
    ASSERT_NE (view, nullptr);
    auto& guest = *rig.find ("guestMode");
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Builds a fresh event over the guest button for each call. The watcher is called directly
    // because the editor is on no screen for a real pointer to enter.
    const auto event = [&]
    { return juce::MouseEvent (mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &guest, &guest, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false); };

    view->getGuestTipWatcher()->mouseEnter (event());
    EXPECT_TRUE (view->isShowingGuestTip());
    view->getGuestTipWatcher()->mouseExit (event());
    EXPECT_FALSE (view->isShowingGuestTip());
}

TEST (Snapshots, TheLoginPanel)
{
    EditorRig rig;
    rig.openEditor();
    auto* view = rig.panel<QlsLoginView>();
    ASSERT_NE (view, nullptr);
    view->poll();
    // The pictures are taken of one view in turn, each starting from what the steps before it
    // left, so changing the order changes the pictures.
    const auto expect = [&] (const juce::String& name, float scale)
    {
        const auto result = compareWithReference (renderSnapshot (rig.ui(), scale), name);
        EXPECT_TRUE (result.matches) << name << ": " << result.message;
    };

    expect ("login-form", 1.0f);
    expect ("login-form@2x", 2.0f);

    ASSERT_TRUE (rig.type ("PASSWORD", "secret-password"));
    ASSERT_TRUE (rig.click ("QlsLoginButton")); // the e-mail field is empty: its icon turns red
    expect ("login-red-icon", 1.0f);

    auto& guest = *rig.find ("guestMode");
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // No mouseExit follows, so the tip stays up for both scales.
    view->getGuestTipWatcher()->mouseEnter (juce::MouseEvent (mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &guest, &guest, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false));
    expect ("login-guest-tip", 1.0f);
    expect ("login-guest-tip@2x", 2.0f);

    // The state is set by hand with no login behind it, so nothing ends it while the picture is
    // taken.
    rig.context().userControl().setLoginState (QlsUserControl::loggingIn);
    // A fixed number of ticks, with no message loop run between them, brings the view to the same
    // point in each run.
    for (int i = 0; i < 12; ++i)
        view->poll();
    expect ("login-logging-in", 1.0f);
    // Put back by hand, since no login thread will do it before the rig closes.
    rig.context().userControl().setLoginState (QlsUserControl::loggedOut);
}
