#include "support/Snapshot.h"
#include "account/QlsUserControl.h"
#include "ui/EditorRig.h"
#include "ui/QlsLoginView.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    const SchemeColours lightScheme { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF007F6A };

    void expectSnapshot (QlsMainUI& ui, const juce::String& name, float scale = 1.0f)
    {
        // The login panel shows its form from its first tick on.
        if (auto* login = dynamic_cast<QlsLoginView*> (ui.getPanel()))
            login->poll();

        const auto result = compareWithReference (renderSnapshot (ui, scale), name);
        EXPECT_TRUE (result.matches) << name << ": " << result.message;
    }

    struct Picture
    {
        PanelMode mode;
        const char* name;
    };
}

// Reviewed pictures of the main window with each panel. scripts/update-snapshots writes new ones;
// look at every one before committing it.
TEST (Snapshots, TheMainWindowWithEachPanelInTheDarkScheme)
{
    EditorRig rig;
    rig.logIn();
    rig.waitForFilterCriteria(); // the filter panel shows the service's groups once they are in
    rig.openEditor();

    for (const auto& p : { Picture { PanelMode::recording, "dark-recording" }, Picture { PanelMode::matchIssue, "dark-match-issue" }, Picture { PanelMode::matches, "dark-matches" }, Picture { PanelMode::filter, "dark-filter" }, Picture { PanelMode::favourites, "dark-favourites" }, Picture { PanelMode::dragOutHistory, "dark-drag-out-history" }, Picture { PanelMode::settings, "dark-settings" }, Picture { PanelMode::colourScheme, "dark-colour-scheme" } })
    {
        rig.ui().setPanelMode (p.mode);
        expectSnapshot (rig.ui(), p.name);
    }

    rig.ui().setPanelMode (PanelMode::recording);
    expectSnapshot (rig.ui(), "dark-recording@2x", 2.0f);

    rig.notify ("Offline, please check your internet connection or contact our support", 0, "Help", "help");
    expectSnapshot (rig.ui(), "dark-banner");
    expectSnapshot (rig.ui(), "dark-banner@2x", 2.0f);
}

TEST (Snapshots, TheMainWindowInALightScheme)
{
    EditorRig rig;
    rig.logIn();
    rig.waitForFilterCriteria(); // the filter panel shows the service's groups once they are in
    rig.openEditor();
    rig.ui().getColourSchemeManager().setImmediately (lightScheme);

    for (const auto& p : { Picture { PanelMode::recording, "light-recording" }, Picture { PanelMode::matchIssue, "light-match-issue" } })
    {
        rig.ui().setPanelMode (p.mode);
        expectSnapshot (rig.ui(), p.name);
    }

    rig.ui().setPanelMode (PanelMode::recording);
    rig.notify ("Free account required to store favourites", 1, "Sign Up", "register");
    expectSnapshot (rig.ui(), "light-banner@2x", 2.0f);
}

// What a producer sees when something is empty or went wrong, and the states in between.
TEST (Snapshots, EmptyAndErrorStatesAndStatesInBetween)
{
    const auto shoot = [] (EditorRig& rig, const juce::String& name)
    {
        rig.expectPicture ("dark-" + name);
        rig.expectPicture ("dark-" + name + "@2x", 2.0f);
        rig.ui().getColourSchemeManager().setImmediately (lightScheme);
        rig.expectPicture ("light-" + name);
        rig.expectPicture ("light-" + name + "@2x", 2.0f);
        rig.ui().getColourSchemeManager().setImmediately ({});
    };

    {
        // A capture the service found nothing for.
        EditorRig rig;
        rig.logIn();
        rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json (R"({"matchHistoryId":"MH-0","Loop":{"Key":"D","Tuned":true},"Matches":[]})"));
        rig.plugin.startMatch();
        ASSERT_TRUE (rig.plugin.waitForMatch());
        ASSERT_EQ (rig.context().matcher().getState(), MatchState::resultsReady);
        rig.openEditor();
        rig.ui().setPanelMode (PanelMode::matches);
        shoot (rig, "matches-none");
    }
    {
        // The service failed the match: the issue panel with the error it gave.
        EditorRig rig;
        rig.logIn();
        rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json ("{}", 500));
        rig.plugin.startMatch();
        rig.plugin.waitForMatch();
        ASSERT_EQ (rig.context().matcher().getState(), MatchState::failed);
        rig.openEditor();
        ASSERT_EQ (rig.ui().getPanelMode(), PanelMode::matchIssue);
        shoot (rig, "match-issue-server-error");
    }
    {
        // A slider in the middle of a drag, its value shown as it moves.
        EditorRig rig;
        rig.logIn();
        rig.openEditor();
        rig.ui().setPanelMode (PanelMode::settings);
        auto* slider = dynamic_cast<juce::Slider*> (rig.find ("numericSlider"));
        ASSERT_NE (slider, nullptr);
        const auto y = (float) slider->getHeight() / 2.0f;
        const juce::Point<float> from ((float) slider->getPositionOfValue (-6.0), y), to ((float) slider->getPositionOfValue (-20.0), y);
        const auto now = juce::Time::getCurrentTime();
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        slider->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), from, left, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, slider, slider, now, from, now, 1, false));
        slider->mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), to, left, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, slider, slider, now, from, now, 1, true));
        ASSERT_EQ (slider->getValue(), -20.0);
        shoot (rig, "settings-slider-dragged");
        slider->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), to, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, slider, slider, now, from, now, 1, true));
    }
    {
        // A login the service refused: the form again, with the service's words on the banner.
        EditorRig rig;
        rig.server.on ("GET", "/api/version", ScriptedReply::json (R"({"active":["v4","v5"],"current":"v5"})"));
        rig.server.on ("POST", "/api/v5/auth/getNonce", ScriptedReply::json (R"({"nonce":"N1","_id":"ID-1"})"));
        rig.server.on ("POST", "/api/v5/auth/login", ScriptedReply::text ("", 401));
        rig.openEditor();
        auto* view = rig.panel<QlsLoginView>();
        ASSERT_NE (view, nullptr);
        view->poll();
        ASSERT_TRUE (rig.type ("EMAIL ADDRESS", "producer@example.com"));
        ASSERT_TRUE (rig.type ("PASSWORD", "not-the-password"));
        ASSERT_TRUE (rig.click ("QlsLoginButton"));
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return rig.bannerText() == "User details not recognized"; }))
            << rig.bannerText();
        // The form comes back on the panel's next tick once the login has ended.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                view->poll();
                return view->getLastLoginState() == QlsUserControl::loggedOut && rig.find ("QlsLoginButton")->isVisible(); }));
        shoot (rig, "login-refused");
    }
    {
        // The keyboard focus ring on a control, as Tab leaves it.
        EditorRig rig;
        rig.logIn();
        rig.openEditor();
        rig.ui().setPanelMode (PanelMode::settings);
        rig.ui().globalFocusChanged (rig.find ("toggleButton"));
        shoot (rig, "settings-focus-ring");
    }
}

// The user menu open under its button, in each scheme (its icons take the scheme's text colour
// when it opens). A JUCE pop-up menu places itself on a display even inside the editor, so
// without one the test runs itself on a virtual display of its own (from :99 up, never :0).
TEST (Snapshots, TheUserMenuOpen)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const auto xvfbRun = juce::File ("/usr/bin/xvfb-run");
        if (! xvfbRun.existsAsFile())
            GTEST_SKIP() << "no display and no xvfb-run (scripts/install-deps installs xvfb)";

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { xvfbRun.getFullPathName(), "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp",
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--gtest_filter=Snapshots.TheUserMenuOpen" }));
        const auto output = child.readAllProcessOutput();
        EXPECT_TRUE (child.waitForProcessToFinish (60000));
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    for (const auto light : { false, true })
    {
        const juce::String name = light ? "light-user-menu" : "dark-user-menu";
        rig.ui().getColourSchemeManager().setImmediately (light ? lightScheme : SchemeColours {});
        ASSERT_TRUE (rig.click ("Qls User Button"));
        ASSERT_TRUE (runMessageLoopUntil ([]
            { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
        rig.expectPicture (name);
        rig.expectPicture (name + "@2x", 2.0f);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (runMessageLoopUntil ([]
            { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    }
}
