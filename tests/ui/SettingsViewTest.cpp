/*
 * Opens the settings panel in a real editor and checks it against the settings file in both
 * directions: a stored value decides what a row shows, and a gesture on a control decides what is
 * written back. The tests share a rig that holds one plugin instance. They usually put a value
 * into the file or remove it, build a fresh panel with `open`, then read the rows or click and
 * drag their controls. Stored values must be in place before `open`, because the tests look at
 * what a new panel makes of them. The remaining tests cover the layout, the way into the colour
 * scheme panel, the log folder link and the reviewed pictures.
 */
#include "ui/SettingsView.h"
#include "plugin/QlsContext.h"
#include "service/QuilloraApi.h"
#include "support/Snapshot.h"
#include "ui/EditorRig.h"
#include "ui/QlsMainUI.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    // The order is that of the rows from top to bottom: the defaults test matches this list by
    // index with both the expected texts and `getRow (i)`.
    const juce::StringArray keys { "barsToMatch", "playVolume", "syncToMatchPoint", "normaliseMatches", "shiftDown", "shiftUp" };

    /** An instance with its editor open; the settings panel is built by `open`, after the test
        has put what it needs into the settings file. */
    struct SettingsRig
    {
        // Any login happens before the editor opens, so the editor starts in its logged-in or
        // logged-out state. The settings panel is not open yet when this returns.
        explicit SettingsRig (bool loggedIn = true)
        {
            if (loggedIn)
                rig.logIn();
            rig.openEditor();
        }

        juce::PropertiesFile& file() { return rig.context().settings().getFile(); }

        /** Builds a new settings panel, as the main window does at each switch to it. */
        SettingsView& open()
        {
            // When settings is already showing, the detour through the recording panel makes the
            // next call a real change of mode. Loops that call `open` once per case rely on this
            // to get a panel that has seen the value they just stored.
            if (rig.ui().getPanelMode() == PanelMode::settings)
                rig.ui().setPanelMode (PanelMode::recording);
            rig.ui().setPanelMode (PanelMode::settings);
            auto* view = rig.panel<SettingsView>();
            EXPECT_NE (view, nullptr);
            return *view;
        }

        // Looks the panel up afresh on each call, so it follows the panel that the latest `open`
        // built. It needs the settings panel to be showing.
        SettingsView& view() { return *rig.panel<SettingsView>(); }

        /** The named control of the row bound to `key`. */
        juce::Component* control (const juce::String& key, const juce::String& name)
        {
            // The search goes through the row first because control names repeat:
            // "twoChoiceButton", for instance, is in both the barsToMatch and the syncToMatchPoint
            // row. The result is null if either the row or the control is not found.
            auto* row = findByName (view().getContent(), key);
            return row != nullptr ? findByName (*row, name) : nullptr;
        }

        /** What the row bound to `key` shows: its chosen text, "on"/"off" or its number. */
        juce::String shown (const juce::String& key)
        {
            // The row's class decides how it is read. A missing row is null, which fails every
            // cast and ends as "(no row)", so it turns up as a readable mismatch in the caller's
            // comparison.
            auto* row = findByName (view().getContent(), key);
            if (auto* twoWay = dynamic_cast<QlsTwoWaySetting*> (row))
                return twoWay->getChosenText();
            if (auto* toggle = dynamic_cast<QlsToggleSetting*> (row))
                return toggle->getButton().getToggleState() ? "on" : "off";
            // Goes through the slider's own formatting, so the unit and sign are checked too: 3 in
            // shiftUp reads "+3 semitones".
            if (auto* slider = dynamic_cast<QlsNumericSliderSetting*> (row))
                return slider->getSlider().getTextFromValue (slider->getSlider().getValue());
            return "(no row)";
        }

        /** Clicks a row's control the way JUCE delivers a click and lets what it posted run. */
        void click (const juce::String& key, const juce::String& name)
        {
            // A failed ASSERT leaves only this helper, not the test that called it. The click is
            // asynchronous, so the message loop has to run before the caller reads the row or the
            // file.
            auto* button = dynamic_cast<juce::Button*> (control (key, name));
            ASSERT_NE (button, nullptr) << key;
            ASSERT_TRUE (rig.isVisibleInEditor (*button));
            button->triggerClick();
            drainMessageLoop();
        }

        EditorRig rig;
    };

    // Positions are relative to `target`, which is both the event's component and its originator.
    // For a drag or a release, `downPosition` stays where the button went down while `position`
    // moves, and `dragged` marks that the mouse has moved since.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition, juce::ModifierKeys mods, int clicks, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, downPosition, now, clicks, dragged);
    }
}

TEST (SettingsView, WithoutASettingsFileShowsTheReadersDefaultsAndWritesNothing)
{
    SettingsRig r;
    r.open();

    const juce::StringArray expected { "4 Bars", "-6 dB", "Rec point", "on", "-5 semitones", "+6 semitones" };
    for (int i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ (r.shown (keys[i]), expected[i]) << keys[i];
        EXPECT_EQ (r.view().getContent().getRow (i)->getKey(), keys[i]);
    }

    // Forces any pending change out to disk, so that a default written by the panel would show up
    // in the text read next. The loop then looks for each key both in memory and, in quotes, in
    // the saved file.
    ASSERT_TRUE (r.file().saveIfNeeded());
    const auto onDisk = r.file().getFile().loadFileAsString();
    for (const auto& key : keys)
    {
        EXPECT_FALSE (r.file().containsKey (key)) << key;
        EXPECT_FALSE (onDisk.contains ("\"" + key + "\"")) << key;
    }
}

TEST (SettingsView, EachChoiceShowsWhatIsStoredAndAClickWritesTheOtherSide)
{
    struct Case
    {
        const char* key;
        // Null removes the key, so the row has to fall back on its default.
        const char* stored; // null: absent
        const char* shownBefore;
        const char* shownAfter;
        const char* written;
        const char* control;
    };

    SettingsRig r;
    // The cases share one instance, and each sets its own starting value first. A stored "16"
    // matches neither side of barsToMatch: the row shows "4 Bars", and the click moves on to "8
    // Bars" and writes "8".
    for (const auto& c : { Case { "barsToMatch", nullptr, "4 Bars", "8 Bars", "8", "twoChoiceButton" },
             Case { "barsToMatch", "16", "4 Bars", "8 Bars", "8", "twoChoiceButton" },
             Case { "barsToMatch", "8", "8 Bars", "4 Bars", "4", "twoChoiceButton" },
             Case { "syncToMatchPoint", nullptr, "Rec point", "00:00:00", "0", "twoChoiceButton" },
             Case { "syncToMatchPoint", "0", "00:00:00", "Rec point", "1", "twoChoiceButton" },
             Case { "syncToMatchPoint", "1", "Rec point", "00:00:00", "0", "twoChoiceButton" },
             Case { "normaliseMatches", nullptr, "on", "off", "0", "toggleButton" },
             Case { "normaliseMatches", "0", "off", "on", "1", "toggleButton" } })
    {
        SCOPED_TRACE (juce::String (c.key) + " holding " + (c.stored != nullptr ? c.stored : "nothing"));
        if (c.stored != nullptr)
            r.file().setValue (c.key, c.stored);
        else
            r.file().removeValue (c.key);

        r.open();
        EXPECT_EQ (r.shown (c.key), c.shownBefore);
        // The fallback text tells an absent key from a stored default, which shows that building
        // the panel wrote nothing.
        EXPECT_EQ (r.file().getValue (c.key, "(absent)"), c.stored != nullptr ? c.stored : "(absent)");

        r.click (c.key, c.control);
        EXPECT_EQ (r.shown (c.key), c.shownAfter);
        EXPECT_EQ (r.file().getValue (c.key), c.written);

        // The first row's pill is the first "twoChoiceButton" of the whole editor.
        if (juce::String (c.key) == "barsToMatch")
        {
            EXPECT_EQ (r.rig.find ("twoChoiceButton"), r.control (c.key, c.control));
        }
    }

    // What a click wrote is what the next panel shows.
    r.open();
    // These are the results of the last case for each key: normaliseMatches went from "0" to "1",
    // and syncToMatchPoint from "1" to "0".
    EXPECT_EQ (r.shown ("normaliseMatches"), "on");
    EXPECT_EQ (r.shown ("syncToMatchPoint"), "00:00:00");
}

TEST (SettingsView, ASliderShowsTheStoredNumberWithinItsRangeAndWritesOnlyWhenADragEnds)
{
    SettingsRig r;
    struct Case
    {
        const char* key;
        const char* stored;
        const char* shown;
    };
    // Out-of-range values are shown at the nearest limit: -40 becomes -32 dB, 2 becomes 0 for
    // shiftDown, and 9 becomes +6 for shiftUp. "-12.0" is in range and only loses its decimals.
    for (const auto& c : { Case { "playVolume", "-40", "-32 dB" }, Case { "playVolume", "-12.0", "-12 dB" }, Case { "shiftDown", "2", "0 semitones" }, Case { "shiftUp", "3", "+3 semitones" }, Case { "shiftUp", "9", "+6 semitones" } })
    {
        SCOPED_TRACE (juce::String (c.key) + " holding " + c.stored);
        r.file().setValue (c.key, c.stored);
        r.open();
        EXPECT_EQ (r.shown (c.key), c.shown);
        EXPECT_EQ (r.file().getValue (c.key), c.stored); // showing a clamped value writes nothing
    }

    // With the key gone the slider starts at its default of -6, and the mere presence of the key
    // later proves that something was written.
    r.file().removeValue ("playVolume");
    r.open();
    auto* slider = dynamic_cast<juce::Slider*> (r.control ("playVolume", "numericSlider"));
    ASSERT_NE (slider, nullptr);
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ (slider->getWidth(), 150);
    EXPECT_EQ (slider->getValue(), -6.0);

    const auto y = (float) slider->getHeight() / 2.0f;
    // Pixel positions are worked out from values by the slider itself, so the drag lands on exact
    // values whatever the bar's width.
    const juce::Point<float> start ((float) slider->getPositionOfValue (-6.0), y);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    slider->mouseDown (mouseEvent (*slider, start, start, left, 1, false));
    for (const auto value : { -7.0, -9.0, -12.0 })
    {
        const juce::Point<float> at ((float) slider->getPositionOfValue (value), y);
        slider->mouseDrag (mouseEvent (*slider, at, start, left, 1, true));
        EXPECT_EQ (slider->getValue(), value);
        EXPECT_FALSE (r.file().containsKey ("playVolume")) << "written during the drag, at " << value;
    }

    const juce::Point<float> end ((float) slider->getPositionOfValue (-12.0), y);
    slider->mouseUp (mouseEvent (*slider, end, start, {}, 1, true));
    // The release writes once, as a whole number without decimals and with only the final value of
    // the drag.
    EXPECT_EQ (r.file().getValue ("playVolume"), "-12");

    // A value set from elsewhere (the text box, the wheel) without a gesture writes nothing.
    slider->setValue (-20.0, juce::sendNotificationSync);
    // The slider now stands at -20 while the file keeps the -12 of the last gesture.
    EXPECT_EQ (r.file().getValue ("playVolume"), "-12");
}

TEST (SettingsView, SlidersTakeTheKeyboardStepWithTheArrowsAndFillFromTheirOrigin)
{
    SettingsRig r;
    struct Case
    {
        const char* key;
        double origin; // where the accent fill starts
        double value;  // the stored default
        double afterLeft;
        // Distance from origin to value over the length of the bar. For playVolume the bar runs
        // from -32 to 0, so -6 fills 26 of 32 parts.
        double share; // of the bar the default's fill takes
    };
    // The shifts' bars are an octave long: -5 fills five twelfths from zero leftwards, neither
    // nothing nor the whole bar, and the keys stop at the setting's own limits.
    for (const auto& c : { Case { "playVolume", -32.0, -6.0, -7.0, 26.0 / 32.0 }, Case { "shiftDown", 0.0, -5.0, -5.0, 5.0 / 12.0 }, Case { "shiftUp", 0.0, 6.0, 5.0, 6.0 / 12.0 } })
    {
        SCOPED_TRACE (c.key);
        r.file().removeValue (c.key);
        r.open();
        auto* slider = dynamic_cast<QlsBarSlider*> (r.control (c.key, "numericSlider"));
        ASSERT_NE (slider, nullptr);
        EXPECT_TRUE (slider->getWantsKeyboardFocus());
        EXPECT_EQ (slider->getBarOrigin(), c.origin);
        // The bar's full length in pixels, from the slider's minimum to its maximum. For the
        // shifts this is wider than the range the value can reach.
        const auto bar = slider->getPositionOfValue (slider->getMaximum()) - slider->getPositionOfValue (slider->getMinimum());
        EXPECT_NEAR (std::abs (slider->getPositionOfValue (slider->getValue()) - slider->getPositionOfValue (c.origin)) / bar, c.share, 0.01);

        // An arrow key is a gesture of its own: it is written at once (an arrow at the end of the
        // range changes nothing and writes nothing).
        EXPECT_TRUE (slider->keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
        // shiftDown already stands at its lower limit of -5, so the left arrow is taken but
        // changes nothing, and its key stays absent. The other two move one step, to -7 and 5.
        EXPECT_EQ (slider->getValue(), c.afterLeft);
        if (c.afterLeft != c.value)
        {
            EXPECT_EQ (r.file().getValue (c.key), juce::String (juce::roundToInt (c.afterLeft)));
        }
        else
        {
            EXPECT_FALSE (r.file().containsKey (c.key));
        }

        EXPECT_TRUE (slider->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
        // One step back up: -7 to -6, -5 to -4 and 5 to 6, where shiftUp meets its upper limit.
        EXPECT_EQ (slider->getValue(), juce::jmin (slider->getReachableRange().getEnd(), c.afterLeft + 1.0));

        // A drag to either end of the bar stops at the setting's limits.
        const auto y = (float) slider->getHeight() / 2.0f;
        const juce::Point<float> from ((float) slider->getPositionOfValue (slider->getValue()), y);
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        slider->mouseDown (mouseEvent (*slider, from, from, left, 1, false));
        for (const auto end : { slider->getMinimum(), slider->getMaximum() })
        {
            const juce::Point<float> at ((float) slider->getPositionOfValue (end), y);
            slider->mouseDrag (mouseEvent (*slider, at, from, left, 1, true));
            // The bar of shiftUp goes on to 12, but a drag to its far end gives 6; shiftDown
            // likewise stops at -5 at the left end.
            EXPECT_EQ (slider->getValue(), slider->getReachableRange().clipValue (end));
        }
        slider->mouseUp (mouseEvent (*slider, from, from, {}, 1, true));
    }
}

TEST (SettingsView, AModifiedDoubleClickOnTheTitleOpensTheColourSchemePanel)
{
    SettingsRig r;
    struct Case
    {
        juce::ModifierKeys::Flags mods;
        bool onTitle;
        PanelMode expected;
    };
    // The first two cases each lack one condition, the modifier or the title, and must stay on
    // settings. The others show that any one of the three modifiers is enough.
    for (const auto& c : { Case { juce::ModifierKeys::noModifiers, true, PanelMode::settings },
             Case { juce::ModifierKeys::altModifier, false, PanelMode::settings },
             Case { juce::ModifierKeys::altModifier, true, PanelMode::colourScheme },
             Case { juce::ModifierKeys::shiftModifier, true, PanelMode::colourScheme },
             Case { juce::ModifierKeys::commandModifier, true, PanelMode::colourScheme } })
    {
        SCOPED_TRACE (juce::String ((int) c.mods) + (c.onTitle ? " on the title" : " below the title"));
        // A case may leave the colour scheme panel showing, so each one starts by going back to a
        // new settings panel.
        auto& view = r.open();
        const auto at = c.onTitle ? view.getTitleArea().getCentre() : juce::Point<float> (207.0f, 60.0f);
        view.mouseDoubleClick (mouseEvent (view, at, at, juce::ModifierKeys (c.mods), 2, false));
        drainMessageLoop();
        // Asks the main UI rather than `view`, since a successful double-click has switched away
        // from that panel.
        EXPECT_EQ (r.rig.ui().getPanelMode(), c.expected);
    }
}

TEST (SettingsView, TheMenuShowsOnlyWhileLoggedInAndTheListScrollsInASmallPanel)
{
    {
        // The logged-out instance lives in its own block, so it is gone before the logged-in one
        // is created.
        SettingsRig r (false);
        auto& view = r.open();
        EXPECT_FALSE (view.showsMenu());
        EXPECT_TRUE (view.showsUserButton());
        EXPECT_EQ (view.getHeaderStyle(), 0);
        EXPECT_EQ (view.getHeight(), QlsMainUI::logicalHeight);
    }

    SettingsRig r;
    auto& view = r.open();
    EXPECT_TRUE (view.showsMenu());
    EXPECT_LT (view.getHeight(), QlsMainUI::logicalHeight);

    // At 300 high the panel is too small for its rows, which forces the list to scroll.
    view.setBounds (0, 0, 414, 300);
    auto& viewport = view.getViewport();
    EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (30, 78, 384, 195));
    // Six rows of 116 make 696, so the last row starts at 5 * 116 = 580. The rows are 354 wide in
    // a content of 384.
    EXPECT_EQ (view.getContent().getBounds().getHeight(), 696);
    EXPECT_EQ (view.getContent().getWidth(), 384);
    EXPECT_EQ (view.getContent().getRow (5)->getBounds(), juce::Rectangle<int> (0, 580, 354, 116));
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (viewport.isHorizontalScrollBarShown());

    // Far past the end on purpose: the viewport must stop where the last row meets its lower edge.
    viewport.setViewPosition (0, 10000);
    EXPECT_EQ (viewport.getViewPositionY(), 696 - viewport.getViewHeight());

    auto* link = dynamic_cast<QlsTextButton*> (r.rig.find ("showLogFolder"));
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getText(), "Show Log Folder...");
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (30, 280, 120, 14));
}

TEST (SettingsView, ShowLogFolderRevealsTheLogOrTheApplicationFolderWhenItIsMissing)
{
    juce::Array<juce::File> revealed;
    // Records the file instead of revealing it on the desktop. The call returns the revealer it
    // replaces, which is kept so that the last line can put it back.
    const auto previous = SettingsView::setFileRevealer ([&revealed] (const juce::File& f)
        { revealed.add (f); });

    {
        SettingsRig r;
        r.open();
        ASSERT_TRUE (r.rig.click ("showLogFolder"));
        ASSERT_EQ (revealed.size(), 1);
        EXPECT_EQ (revealed[0], r.rig.home->logFile());
    }

    // No instance is left, so nothing writes a log in a home of its own.
    TempHome home;
    // Guards the premise of the next check: with a log file present, the fallback to the
    // application folder would not be exercised.
    ASSERT_FALSE (home.logFile().exists());
    EXPECT_EQ (SettingsView::logRevealTarget(), home.appFolder());

    SettingsView::setFileRevealer (previous);
}

//==============================================================================
// Reviewed pictures; QLS_UPDATE_SNAPSHOTS=1 writes new ones. Look at every one before keeping it.
TEST (Snapshots, SettingsPanelScrolledToTopAndBottomInTheDarkAndALightScheme)
{
    SettingsRig r;

    const auto picturesOf = [&] (const juce::String& prefix)
    {
        // Builds a new panel for each set of pictures, so values stored since the last set show up
        // in the rows.
        auto& viewport = r.open().getViewport();
        r.rig.expectPicture (prefix + "-top", 1.0f);
        r.rig.expectPicture (prefix + "-top@2x", 2.0f);
        // The content's whole height is more than the view can scroll, so this ends at the bottom.
        viewport.setViewPosition (0, viewport.getViewedComponent()->getHeight());
        r.rig.expectPicture (prefix + "-bottom", 1.0f);
        r.rig.expectPicture (prefix + "-bottom@2x", 2.0f);
    };

    // Taken first, while the file still holds no values for these rows and the scheme is
    // unchanged.
    picturesOf ("settings-dark");

    // Stored values that change what the rows show.
    r.file().setValue ("barsToMatch", "8");
    r.file().setValue ("normaliseMatches", false);
    // The lowest volume is also where the bar's fill starts, so this picture shows the slider with
    // no fill.
    r.file().setValue ("playVolume", "-32");
    // Only the first two colours differ from the defaults; the accent is that of a default
    // `SchemeColours`.
    r.rig.ui().getColourSchemeManager().setImmediately ({ 0xFFFFFFFF, 0xFFE0E0E0, SchemeColours().accent });
    picturesOf ("settings-light");
}
