/*
 * Drives the plugin's main UI the way a user would and checks which panel, chrome, banner and log
 * lines result. Each test builds its own EditorRig, then sets up login, scripted server replies
 * and matches before or after opening the editor, depending on whether the first panel or a later
 * change is under test. Clicks and setPanelMode calls go in; panel mode, banner, matcher state and
 * log counts are read back. Some panel changes arrive through the message loop, so those tests
 * pump it before they look. The later tests cover scaling, the badge, the shared look-and-feel,
 * accessibility and fonts.
 */
#include "ui/EditorRig.h"

#include "core/QlsBrowser.h"
#include "ui/look/QlsFonts.h"
#include "ui/look/QlsLookAndFeel.h"
#include "ui/results/ResultsView.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    /** Brings the matcher of a logged-in rig to a state through a real match against the
        loopback server. */
    void matchWith (EditorRig& rig, ScriptedReply reply, bool wait = true)
    {
        // The reply has to be in place before startMatch, since the match posts to this path as
        // soon as it runs.
        rig.server.on ("POST", MatcherRig::matchPath, std::move (reply));
        rig.plugin.startMatch();
        if (wait)
        {
            // A fatal assertion in a helper returns from the helper only. The test is marked as
            // failed, but its body carries on with whatever state the matcher has.
            ASSERT_TRUE (rig.plugin.waitForMatch());
        }
    }

    // A good reply held back for 60 s, so that the match is still running while the test looks at
    // the UI. Use it with wait set to false, or matchWith would wait on that delay.
    ScriptedReply stalledReply()
    {
        auto reply = twoMatchesReply();
        reply.delayMs = 60000;
        return reply;
    }
}

//==============================================================================
TEST (MainUI, TheFirstPanelFollowsTheSessionTheRecorderAndTheMatcher)
{
    {
        // Every block has a rig of its own, so that no login, match or recorder state leaks into
        // the next case. This one never logs in.
        EditorRig rig;
        rig.openEditor();
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::login);
    }
    {
        EditorRig rig;
        rig.logIn();
        rig.openEditor();
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
        EXPECT_TRUE (rig.home->logFile().loadFileAsString().contains ("UI ctor states: 1 : 0"));
    }
    {
        EditorRig rig;
        rig.logIn();
        matchWith (rig, twoMatchesReply());
        rig.openEditor();
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::matches);
    }
    {
        EditorRig rig;
        rig.logIn();
        matchWith (rig, ScriptedReply::json ("{}", 500));
        ASSERT_EQ (rig.context().matcher().getState(), MatchState::failed);
        rig.openEditor();
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::matchIssue);
        EXPECT_NE (rig.find ("retry-btn"), nullptr);
    }
    {
        EditorRig rig;
        rig.logIn();
        // A match still under way has neither results nor a failure to show, so the editor opens
        // on recording.
        matchWith (rig, stalledReply(), false);
        rig.openEditor();
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
    }
    {
        EditorRig rig;
        rig.logIn();
        // Arms the recorder without an editor. The recorder is then armed and the match failed at
        // the same time, which shows which of the two decides the first panel.
        rig.context().recorder().waitForInput();
        ASSERT_EQ (rig.context().recorder().getState(), RecorderState::armed);
        matchWith (rig, ScriptedReply::json ("{}", 500));
        rig.openEditor();
        // An armed recorder opens on recording, whose view then hands the failure on.
        EXPECT_EQ (rig.logged ("UI Panel change - old:0 new:1"), 1);
        EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::matchIssue);
    }
}

TEST (MainUI, SwitchingPanelsLogsOnceAndTheSameModeAgainDoesNothing)
{
    EditorRig rig;
    rig.logIn();
    matchWith (rig, twoMatchesReply());
    rig.openEditor();
    rig.ui().setPanelMode (PanelMode::recording);
    // Opening the editor and the switch to recording have already logged changes, so the test
    // counts from here instead of from zero.
    const auto changesBefore = rig.logged ("UI Panel change");

    rig.ui().setPanelMode (PanelMode::matches);
    // Taken after the first switch: if the second call rebuilt the panel, the comparison with this
    // pointer below is meant to catch it.
    auto* panel = rig.ui().getPanel();
    rig.ui().setPanelMode (PanelMode::matches);

    EXPECT_EQ (rig.logged ("UI Panel change - old:1 new:3"), 1);
    EXPECT_EQ (rig.logged ("UI Panel change"), changesBefore + 1);
    EXPECT_EQ (rig.ui().getPanel(), panel);
    EXPECT_EQ (rig.ui().getPreviousPanelMode(), PanelMode::recording);
    EXPECT_TRUE (rig.ui().getMenu().matchesButton.isSelected());
    EXPECT_FALSE (rig.ui().getMenu().startButton.isSelected());
}

TEST (MainUI, EveryModeBuildsItsPanelWithItsChrome)
{
    // One row per mode: which parts of the chrome stay visible, and the name of the menu button
    // that is lit. The match issue panel shares the Matches button with the matches panel.
    struct Case
    {
        PanelMode mode;
        bool logo, menu, userButton;
        const char* selected;
    };
    const Case cases[] {
        { PanelMode::recording, true, true, true, "Start" },
        { PanelMode::matchIssue, true, true, true, "Matches" },
        { PanelMode::matches, true, true, true, "Matches" },
        { PanelMode::filter, false, false, false, "Filter" },
        { PanelMode::favourites, true, true, true, "Favourites" },
        { PanelMode::dragOutHistory, true, true, true, "" },
        { PanelMode::settings, false, true, true, "" },
        { PanelMode::colourScheme, true, false, true, "" },
        { PanelMode::login, true, false, false, "" },
    };

    EditorRig rig;
    rig.logIn();
    rig.openEditor();

    // The rows run on one UI, so their order is part of the test. The first row asks for the mode
    // the editor opened in and so checks the panel built at opening. The filter row hides logo,
    // menu and user button, and the favourites row after it needs all three back.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.mode);
        rig.ui().setPanelMode (c.mode);
        auto* panel = rig.ui().getPanel();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (rig.ui().isLogoShown(), c.logo);
        EXPECT_EQ (rig.ui().getMenu().isVisible(), c.menu);
        EXPECT_EQ (rig.ui().getUserButton().isVisible(), c.userButton);
        // The logo takes 70 from the top and the menu 80 from the bottom of 736. Recording
        // therefore spans 70 to 656, settings 0 to 656, the colour scheme 70 to 736 and the filter
        // the full height.
        EXPECT_EQ (panel->getY(), c.logo ? 70 : 0);
        EXPECT_EQ (panel->getBottom(), c.menu ? 736 - 80 : 736);

        // Checks the unlit buttons as well, so a button left selected by the previous row fails
        // here.
        for (auto* b : rig.ui().getMenu().buttonsInOrder())
            EXPECT_EQ (b->isSelected(), b->getName() == c.selected) << b->getName();
    }

    // Settings keep the menu only while somebody is logged in.
    rig.context().userControl().setLoginState (QlsUserControl::loggedOut);
    rig.ui().setPanelMode (PanelMode::recording);
    rig.ui().setPanelMode (PanelMode::settings);
    EXPECT_FALSE (rig.ui().getMenu().isVisible());
}

TEST (MainUI, TheMenuRowFillsItsSpaceFromTheLeftMargin)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    auto buttons = rig.ui().getMenu().buttonsInOrder();

    // The first button starts at 25 and the last one ends 364 further on, at 389. In a row 414
    // wide that leaves 25 on the right as well.
    EXPECT_EQ (buttons[0]->getBounds(), juce::Rectangle<int> (25, 0, 70, 70));
    EXPECT_EQ (buttons[3]->getRight() - buttons[0]->getX(), 364);
    EXPECT_STREQ (buttons[2]->getName().toRawUTF8(), "Filter");
}

//==============================================================================
TEST (MainUI, MatchesBeforeAnyMatchExplainsOnceAndShowsRecording)
{
    EditorRig rig;
    // The favourites panel loads its first page once its poll timer ticks. Unanswered, the load
    // fails with a notice of its own, which a slow run delivers after the one this test looks
    // at; so the page is answered, and the test goes on once it has been shown.
    rig.server.on ("GET", "/api/v5/favourites", ScriptedReply::json (R"({"data":{"total":0,"index":0,"loops":[]}})"));
    rig.logIn();
    rig.openEditor();
    // Starts from another panel, so that ending on recording below is a real change and not just
    // the panel the editor opened with.
    ASSERT_TRUE (rig.click ("Favourites"));
    ASSERT_EQ (rig.ui().getPanelMode(), PanelMode::favourites);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            auto* favourites = rig.panel<FavouritesResultsView>();
            return favourites != nullptr && favourites->hasLoaded(); }));
    ASSERT_EQ (rig.bannerText(), juce::String());

    // The first click leaves favourites for recording and raises the notice. The other two ask
    // again while that notice is still up, and must not queue copies of it.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (rig.click ("Matches"));

    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (rig.bannerText(), "You need to record some audio to get matches");
    EXPECT_TRUE (rig.ui().getPendingNotifications().empty());
    EXPECT_EQ (rig.ui().getBanner()->getNotice().actionUrl, "https://www.quillora.com/#how-it-works");
    EXPECT_NE (rig.find ("SHOW ME btn"), nullptr);
}

TEST (MainUI, AGuestAskingForFavouritesIsInvitedToSignUpAndStays)
{
    EditorRig rig;
    // The argument makes this a guest session, which counts as logged in for the first panel but
    // may not open favourites.
    rig.logIn (true);
    rig.openEditor();

    ASSERT_TRUE (rig.click ("Favourites"));

    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (rig.bannerText(), "Free account required to store favourites");
    EXPECT_EQ (rig.ui().getBanner()->getNotice().actionText, "Sign Up");
}

TEST (MainUI, FilterAndFavouritesWaitWhileAMatchRunsAndLoggedOutClicksGoToLogin)
{
    EditorRig rig;
    rig.logIn();
    matchWith (rig, stalledReply(), false);
    rig.openEditor();

    ASSERT_TRUE (rig.click ("Filter"));
    ASSERT_TRUE (rig.click ("Favourites"));
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);

    // Only the login state changes here; the recording panel stays up until the next click finds
    // nobody logged in.
    rig.context().userControl().setLoginState (QlsUserControl::loggedOut);
    ASSERT_TRUE (rig.click ("Start"));
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::login);
    rig.context().matcher().dismissFailure();
}

TEST (MainUI, StartClearsAFailedMatch)
{
    EditorRig rig;
    rig.logIn();
    matchWith (rig, ScriptedReply::json ("{}", 500));
    rig.openEditor();
    ASSERT_EQ (rig.ui().getPanelMode(), PanelMode::matchIssue);

    ASSERT_TRUE (rig.click ("Start"));

    // The recording view hands a failed match on to the issue panel, so Start has to bring the
    // matcher back to idle for recording to stay up.
    EXPECT_EQ (rig.context().matcher().getState(), MatchState::idle);
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
}

TEST (MainUI, RetryOnTheIssuePanelRetriesARetryableFailureAndReturnsToRecording)
{
    EditorRig rig;
    rig.logIn();
    // The first reply fails the match; the retry gets the second.
    rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json ("{}", 500));
    matchWith (rig, twoMatchesReply(), false);
    // Waiting here and not inside matchWith lets a failed wait end this test at once.
    ASSERT_TRUE (rig.plugin.waitForMatch());
    ASSERT_TRUE (rig.context().matcher().isRetryable());
    rig.openEditor();

    ASSERT_TRUE (rig.click ("retry-btn"));
    // The panel changes with the click, before the retried match has an answer; the result is
    // waited for only afterwards.
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);
    ASSERT_TRUE (rig.plugin.waitForMatch());
    EXPECT_EQ (rig.context().matcher().getState(), MatchState::resultsReady) << rig.context().matcher().getErrorMessage();
}

//==============================================================================
TEST (MainUI, NoticesWithoutButtonsFollowEachOtherAndDuplicatesAreDropped)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();

    rig.notify ("First");
    rig.notify ("Second");
    // Repeats the notice on show, and the next line repeats the one in the queue. Both are
    // dropped, so a duplicate is looked for in the banner as well as among the pending notices.
    rig.notify ("First");
    rig.notify ("Second");

    EXPECT_EQ (rig.bannerText(), "First");
    // The notice on show has left the queue, so only "Second" is counted.
    ASSERT_EQ (rig.ui().getPendingNotifications().size(), 1u);
    EXPECT_FALSE (rig.ui().getBanner()->hasVisibleButton());

    // 10 down to 0 in steps of 1/12 at 41 ms: about 4.9 s, the last half second fading.
    const auto ticks = rig.fadeOut();
    // 10 divided by 1/12 gives 120 ticks, and 120 times 41 ms is 4920 ms. The tolerance of 41
    // allows one tick more or less.
    EXPECT_NEAR (ticks * 41, 4920, 41);
    EXPECT_EQ (rig.bannerText(), "Second");
    // The second notice gets its full time, counted from when it appears and not from when it was
    // queued.
    EXPECT_NEAR (rig.fadeOut() * 41, 4920, 41);
    EXPECT_EQ (rig.ui().getBanner(), nullptr);
}

TEST (MainUI, ASystemNoticeStaysUntilDismissedThenFades)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    // The 0 makes this a system notice: it has a button and does not run out by itself.
    rig.notify ("Offline", 0);

    auto* banner = rig.ui().getBanner();
    ASSERT_NE (banner, nullptr);
    EXPECT_TRUE (banner->hasVisibleButton());
    EXPECT_FALSE (rig.find ("DISMISS btn") == nullptr);
    // 500 steps are more than four times the 120 that a notice without buttons lasts.
    for (int i = 0; i < 500; ++i)
        rig.ui().stepBannerFade();
    EXPECT_EQ (rig.ui().getBanner(), banner);

    ASSERT_TRUE (rig.click ("DISMISS btn"));
    // Dismissing skips to the fade at the end. That last unit takes 12 steps of 1/12, about 492
    // ms, and the limit leaves room for one more.
    EXPECT_LE (rig.fadeOut(), 13);
    EXPECT_EQ (rig.ui().getBanner(), nullptr);
}

TEST (MainUI, NoticesQueuedWithoutAnEditorAppearWhenOneOpens)
{
    EditorRig rig;
    rig.logIn();
    // With no editor to show it, the notice waits in the context's uiAccess until a UI picks it
    // up.
    rig.notify ("While closed");
    rig.openEditor();

    EXPECT_EQ (rig.bannerText(), "While closed");
    // The UI has taken the notice over, so none is left in the context for the next editor to show
    // again.
    EXPECT_TRUE (rig.context().uiAccess().getPendingNotifications().empty());

    // A logout shows the login panel.
    rig.context().userControl().logoutUser();
    // The logout reaches the panel through the message loop. The result of the wait is not used,
    // because the check after it reports a timeout with the actual mode.
    runMessageLoopUntil ([&]
        { return rig.ui().getPanelMode() == PanelMode::login; });
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::login);
}

TEST (MainUI, TheActionOfANoticeOpensOnlyWebAddresses)
{
    EditorRig rig;
    const auto web = rig.server.baseUrl();
    auto& api = rig.context().api();

    struct Case
    {
        const char* url;
        juce::String expected;
    };
    // Relative paths are put behind the server's base address, while http and https addresses pass
    // unchanged, whatever the case of their scheme. Other schemes are refused. In the last row the
    // colon comes after the question mark, so it belongs to the query and does not make
    // "user_profile" a scheme.
    const Case cases[] {
        { "register", web + "register" },
        { "HTTPS://Example.com/Page", "HTTPS://Example.com/Page" },
        { "http://example.com/", "http://example.com/" },
        { "javascript:alert(1)", "" },
        { "file:///etc/passwd", "" },
        { "qls-app:open", "" },
        { "user_profile?tab=a:b", web + "user_profile?tab=a:b" },
    };
    // The rule is checked on its own first, without login or editor; the clicks below then take it
    // through the banner.
    for (const auto& c : cases)
        EXPECT_EQ (QlsNotification::resolveActionUrl (api, c.url), c.expected) << c.url;

    rig.logIn();
    rig.openEditor();
    juce::StringArray opened;
    // Catches addresses in place of a real browser; returning true reports success. The lambda
    // refers to a local array, so the previous opener has to go back before the test ends.
    const auto previous = qls::setBrowserOpener ([&opened] (const juce::String& url)
        { opened.add (url); return true; });

    rig.notify ("Sign up", 1, "Sign Up", "register");
    ASSERT_TRUE (rig.click ("Sign Up btn"));
    // The action leaves its notice on show. It has to be dismissed and faded out completely before
    // the next notice can take the banner and offer its own button.
    ASSERT_TRUE (rig.click ("DISMISS btn"));
    rig.fadeOut();
    rig.notify ("Bad", 1, "Open", "file:///etc/passwd");
    ASSERT_TRUE (rig.click ("Open btn"));
    qls::setBrowserOpener (previous);

    // Exactly one address arrived, so the refused one never reached the opener.
    EXPECT_EQ (opened, juce::StringArray (web + "register"));
    EXPECT_EQ (rig.logged ("Notification actionUrl refused, not a web address: file:///etc/passwd"), 1);
}

//==============================================================================
TEST (MainUI, TheUserMenuOffersAGuestSettingsAndLoginOnly)
{
    // Lists the items in display order as "id text". The ids do not follow that order: the user
    // menu starts with 4 and 5 before 1.
    const auto itemsOf = [] (QlsUserPopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
        return texts;
    };

    EditorRig rig;
    QlsUserPopupMenu guestMenu (rig.context(), true), userMenu (rig.context(), false);
    EXPECT_EQ (itemsOf (guestMenu).joinIntoString (","), "1 Settings,2 Login");
    EXPECT_EQ (itemsOf (userMenu).joinIntoString (","), "4 Profile,5 Sounds,1 Settings,6 Logout,8 Drag-out History");
}

TEST (MainUI, UserMenuChoicesActOnTheSession)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    auto& c = rig.context();

    // A guest's menu acts only on its own two items.
    QlsUserPopupMenu::handleResult (c, true, QlsUserPopupMenu::dragOutHistoryId);
    // A panel change would arrive as a message, so the loop is emptied before the test concludes
    // that nothing happened.
    drainMessageLoop();
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::recording);

    QlsUserPopupMenu::handleResult (c, false, QlsUserPopupMenu::dragOutHistoryId);
    runMessageLoopUntil ([&]
        { return rig.ui().getPanelMode() == PanelMode::dragOutHistory; });
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::dragOutHistory);

    matchWith (rig, stalledReply(), false);
    // Settings are ignored while a match is running, so the drag-out history stays up.
    QlsUserPopupMenu::handleResult (c, false, QlsUserPopupMenu::settingsId);
    drainMessageLoop();
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::dragOutHistory);

    juce::StringArray opened;
    // Returning false plays a browser that would not open, which brings up the log line checked
    // below.
    const auto previous = qls::setBrowserOpener ([&opened] (const juce::String& url)
        { opened.add (url); return false; });
    QlsUserPopupMenu::handleResult (c, false, QlsUserPopupMenu::profileId);
    qls::setBrowserOpener (previous);
    EXPECT_EQ (opened, juce::StringArray (rig.server.baseUrl() + "user_profile"));
    EXPECT_EQ (rig.logged ("Could not open Profile page in default browser."), 1);

    // The stalled match is still running here. Logging out has to end it too, which the idle state
    // at the end of the test confirms.
    QlsUserPopupMenu::handleResult (c, false, QlsUserPopupMenu::logoutId);
    runMessageLoopUntil ([&]
        { return rig.ui().getPanelMode() == PanelMode::login; });
    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::login);
    EXPECT_FALSE (c.userControl().isLoggedIn());
    EXPECT_EQ (c.matcher().getState(), MatchState::idle);
}

TEST (MainUI, TheUserButtonAfterTheSessionEndedClearsAFailedMatchAndTheFilters)
{
    EditorRig rig;
    rig.logIn();
    matchWith (rig, ScriptedReply::json ("{}", 500));
    auto& c = rig.context();
    // The filter groups come with the criteria, so there is no group to fill in until these have
    // loaded.
    ASSERT_TRUE (rig.waitForFilterCriteria());
    // This is a copy: the changes to it reach the holder only through setChoices.
    auto choices = c.filterHolder().getChoices();
    ASSERT_EQ (choices.groups.size(), 1u);
    choices.matchMode = 2;
    choices.groups[0].values = { "Dark" };
    c.filterHolder().setChoices (choices);
    rig.openEditor();
    ASSERT_EQ (rig.ui().getPanelMode(), PanelMode::matchIssue);

    // Ends the session without going through logoutUser, so the failed match and the filters are
    // still there. Clearing them is left to the click on the user button.
    c.userControl().setLoginState (QlsUserControl::loggedOut);
    ASSERT_TRUE (rig.click ("Qls User Button"));
    runMessageLoopUntil ([&]
        { return rig.ui().getPanelMode() == PanelMode::login; });

    EXPECT_EQ (rig.ui().getPanelMode(), PanelMode::login);
    EXPECT_EQ (c.matcher().getState(), MatchState::idle);
    EXPECT_EQ (c.filterHolder().getChoices().matchMode, 1);
    // Clearing empties the group but keeps it in the list, so index 0 is still valid.
    EXPECT_TRUE (c.filterHolder().getChoices().groups[0].values.isEmpty());
}

TEST (MainUI, TheFilterButtonShowsActiveFilters)
{
    EditorRig rig;
    rig.logIn();
    auto& c = rig.context();
    ASSERT_TRUE (rig.waitForFilterCriteria());
    rig.openEditor();
    EXPECT_FALSE (rig.ui().getMenu().filterButton.areFiltersActive());

    auto choices = c.filterHolder().getChoices();
    ASSERT_EQ (choices.groups.size(), 1u);
    choices.groups[0].values = { "Calm" };
    c.filterHolder().setChoices (choices);
    // The button is read after a panel change, so the test does not promise that setChoices alone
    // updates it. The filter panel hides the menu, but the button keeps its state.
    rig.ui().setPanelMode (PanelMode::filter);
    EXPECT_TRUE (rig.ui().getMenu().filterButton.areFiltersActive());
}

//==============================================================================
TEST (Editor, ScalesAsAWholeWithinItsLimitsAndShape)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    EXPECT_EQ (editor.getWidth(), 414);
    EXPECT_EQ (editor.getHeight(), 736);

    editor.setSize (828, 1472);
    EXPECT_FLOAT_EQ (editor.getScale(), 2.0f);
    // Scaling is done by the transform alone: 828 / 414 gives 2, while the UI keeps its own bounds
    // of 414 by 736 and lays itself out as before.
    EXPECT_EQ (rig.ui().getTransform(), juce::AffineTransform::scale (2.0f));
    EXPECT_EQ (rig.ui().getBounds(), juce::Rectangle<int> (0, 0, 414, 736));
    // The resizer sits in the editor's own coordinates and does not grow: 828 - 16 is 812 and 1472
    // - 16 is 1456.
    EXPECT_EQ (rig.find ("Qls Resizer")->getBounds(), juce::Rectangle<int> (812, 1456, 16, 16));

    auto& constrainer = editor.getSizeConstrainer();
    struct Case
    {
        juce::Rectangle<int> asked;
        int minW, maxW;
    };
    // The limits are half and double the basic size: 207 by 368 and 828 by 1472. The first two
    // requests go past one end each. The third is within them but has the wrong shape, so either
    // side may give way and only the range is fixed.
    for (const auto& c : { Case { { 0, 0, 100, 150 }, 207, 207 }, Case { { 0, 0, 2000, 4000 }, 828, 828 }, Case { { 0, 0, 500, 700 }, 207, 828 } })
    {
        auto r = c.asked;
        // checkBounds corrects the rectangle in place, hence the copy. The four flags stand for
        // top, left, bottom and right, so this is a drag of the bottom right corner.
        constrainer.checkBounds (r, editor.getBounds(), juce::Desktop::getInstance().getDisplays().getTotalBounds (true), false, false, true, true);
        EXPECT_GE (r.getWidth(), c.minW);
        EXPECT_LE (r.getWidth(), c.maxW);
        EXPECT_GE (r.getHeight(), 368);
        EXPECT_LE (r.getHeight(), 1472);
        // 414 / 736 is 0.5625. Whole pixels cannot always hit it: at a height of 368, one pixel of
        // width shifts the ratio by about 0.0027.
        EXPECT_NEAR ((double) r.getWidth() / r.getHeight(), 0.5625, 0.005);
    }
}

TEST (Editor, TheBadgeNamesTheEnvironmentOnRecordingAndLoginOnly)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    auto& settings = rig.context().settings();

    struct Case
    {
        QlsSettings::Environment environment;
        PanelMode mode;
        const char* badge;
    };
    // The beta and production rows show that the badge depends on both environment and panel. The
    // first row stays on the panel already open, so its badge has to follow setEnvironment without
    // a panel switch.
    const Case cases[] {
        { QlsSettings::Environment::development, PanelMode::recording, "DEV" },
        { QlsSettings::Environment::staging, PanelMode::login, "STAGING" },
        { QlsSettings::Environment::beta, PanelMode::recording, "BETA" },
        { QlsSettings::Environment::beta, PanelMode::matches, "" },
        { QlsSettings::Environment::development, PanelMode::settings, "" },
        { QlsSettings::Environment::production, PanelMode::recording, "" },
        { QlsSettings::Environment::production, PanelMode::login, "" },
    };
    for (const auto& c : cases)
    {
        settings.setEnvironment (c.environment);
        rig.ui().setPanelMode (c.mode);
        EXPECT_EQ (rig.ui().getBadgeText(), c.badge) << (int) c.mode;
    }
}

TEST (Editor, TheSharedLookAndFeelLivesWhileAnyEditorIsOpen)
{
    // Compared with the count at the start, so that users from elsewhere in the process do not
    // matter.
    const auto before = QlsSharedLookAndFeel::getUserCount();
    {
        EditorRig a, b;
        a.openEditor();
        b.openEditor();
        EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), before + 2);
        // Compares addresses: JUCE's default has to be the very object the editor uses, not an
        // equal one.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b.ui().getLookAndFeel());

        b.closeEditor();
        EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), before + 1);
        EXPECT_EQ (&a.ui().getLookAndFeel(), &static_cast<QlsLookAndFeel&> (a.ui().getLookAndFeel()));
    }
    // Editor a was never closed by hand; destroying its rig at the end of the block must give up
    // its share too.
    EXPECT_EQ (QlsSharedLookAndFeel::getUserCount(), before);
}

TEST (MainUI, EveryControlHasAnAccessibleTitleAndFocusFollowsReadingOrder)
{
    EditorRig rig;
    rig.logIn();
    rig.openEditor();
    // Puts a banner with an action and a dismiss button on show, so that the walk below covers
    // these buttons as well.
    rig.notify ("Offline", 0, "Help", "help");

    // A std::function, because the lambda calls itself by name and therefore captures that name by
    // reference.
    std::function<void (juce::Component&)> check = [&] (juce::Component& c)
    {
        if (dynamic_cast<juce::Button*> (&c) != nullptr)
        {
            // JUCE gives buttons their role; a screen reader reads the title.
            EXPECT_TRUE (c.getTitle().isNotEmpty()) << c.getName();
            EXPECT_TRUE (c.isAccessible()) << c.getName();
        }
        // getChildren also returns hidden components, so buttons that are not on show at the
        // moment need a title too.
        for (auto* child : c.getChildren())
            check (*child);
    };
    check (*rig.editor);

    // Tab order through the menu runs left to right, as it reads.
    auto& menu = rig.ui().getMenu();
    // This traverser lists only components that accept keyboard focus, so a button that refuses it
    // would be missing from the order below.
    auto traverser = menu.createKeyboardFocusTraverser();
    juce::StringArray order;
    for (auto* c : traverser->getAllComponents (&menu))
        order.add (c->getName());
    EXPECT_EQ (order.joinIntoString (","), "Start,Matches,Filter,Favourites");
}

TEST (Editor, TextDrawnBeforeAnyEditorOpenedStillGetsTheEmbeddedFace)
{
    // Without our look-and-feel as the default, JUCE maps the font name to a fallback face and
    // remembers that mapping.
    {
        // Draws off screen, so that JUCE has to look the font up before this test opens its
        // editor.
        juce::Image image (juce::Image::ARGB, 50, 20, true);
        juce::Graphics g (image);
        g.setFont (qls::makeFont (qls::regular, 16.0f));
        g.drawText ("Aa", image.getBounds(), juce::Justification::centred);
    }

    EditorRig rig;
    rig.openEditor();
    // Asks for the same font again once the editor is open; a fallback remembered from the drawing
    // above would show up in this name.
    EXPECT_EQ (qls::makeFont (qls::regular, 16.0f).getTypefacePtr()->getName(), "Plus Jakarta Sans");
    EXPECT_EQ (qls::makeFont (qls::bold, 16.0f).getTypefacePtr()->getStyle(), "Medium");
}
