#include "ui/EditorRig.h"
#include "ui/FilterView.h"
#include "ui/QlsMenu.h"
#include "ui/SettingsView.h"
#include "ui/results/ResultRowButtons.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"
#include "ui/results/TransposePopupMenu.h"
#include "ui/widgets/QlsChoiceButton.h"
#include "ui/widgets/QlsToggleAndTextButton.h"
#include "ui/widgets/QlsToggleButton.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    /** An instance with two matches published (one in a minor key and owned) and filter groups
        offered, its editor open. */
    struct PanelRig
    {
        PanelRig()
        {
            rig.logIn();
            // The loops' audio is never fetched: the server answers its path with nothing.
            const auto audio = (rig.server.baseUrl() + "audio/none.ogg").toStdString();
            rig.server.on ("GET", "/audio/none.ogg", ScriptedReply::text ("", 404));
            rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json (R"({"matchHistoryId":"MH-1","Loop":{"Key":"D","Tuned":true},"Matches":[)"
                                                                               R"({"LoopId":"L1","TrackTitle":"Rusty River Bass","Key":"Cm","BeatsPerMinute":121,"Shift":2,"Points":3,"AudioUrl":")"
                                                              + audio + R"("},{"LoopId":"L2","TrackTitle":"Dusk Keys","Key":"E","BeatsPerMinute":90,"Shift":0,"Points":2,"Owned":true,"AudioUrl":")" + audio + R"("}]})"));
            rig.plugin.startMatch();
            ok = rig.plugin.waitForMatch() && rig.context().matcher().getState() == MatchState::resultsReady;
            rig.waitForFilterCriteria();
            rig.openEditor();
        }

        EditorRig rig;
        bool ok = false;
    };

    /** Shows and enabled, and so are its parents up to the editor. */
    bool reachable (juce::Component& c, juce::Component& top)
    {
        for (auto* p = &c; p != nullptr && p != &top; p = p->getParentComponent())
            if (! p->isVisible() || ! p->isEnabled())
                return false;
        return true;
    }

    void forEachComponent (juce::Component& c, const std::function<void (juce::Component&)>& fn)
    {
        fn (c);
        for (auto* child : c.getChildren())
            forEachComponent (*child, fn);
    }

    /** The controls a user works: buttons, sliders and text fields. */
    bool isControl (juce::Component& c)
    {
        return dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr || dynamic_cast<juce::TextEditor*> (&c) != nullptr;
    }

    /** The widgets that stand for something on or off (a favourite, a tag, a tab, a switch). */
    bool isOnOff (juce::Component& c)
    {
        return dynamic_cast<FavoriteButton*> (&c) != nullptr || dynamic_cast<QlsChoiceButton*> (&c) != nullptr || dynamic_cast<FilterTagButton*> (&c) != nullptr
            || dynamic_cast<QlsMatchModeButton*> (&c) != nullptr || dynamic_cast<QlsToggleButton*> (&c) != nullptr || dynamic_cast<QlsToggleAndTextButton*> (&c) != nullptr
            || dynamic_cast<TransposeOnOffButton*> (&c) != nullptr || dynamic_cast<TransposeOption*> (&c) != nullptr || dynamic_cast<QlsMenuImageButton*> (&c) != nullptr;
    }

    constexpr PanelMode everyPanel[] = { PanelMode::recording, PanelMode::matchIssue, PanelMode::matches, PanelMode::filter, PanelMode::favourites, PanelMode::dragOutHistory, PanelMode::settings, PanelMode::colourScheme, PanelMode::login };

    /** What a screen reader is given for every control of the editor as it shows now. JUCE
        makes a component's handler only once it is on a window, and on Linux it has no
        screen-reader backend to speak it, so what its handlers are built from is checked: a
        button's handler takes its title (or its text when it has none), and reports "checkable"
        and "checked" (with a toggle action and an On/Off value) from isToggleable() and its
        toggle state; a slider's gives its title and its value text. */
    void expectEveryControlSpeaks (juce::Component& editor, const juce::String& where)
    {
        int controls = 0;
        forEachComponent (editor, [&] (juce::Component& c)
            {
                if (! isControl (c) || ! reachable (c, editor))
                    return;
                ++controls;
                auto* button = dynamic_cast<juce::Button*> (&c);
                const auto title = c.getTitle().isNotEmpty() || button == nullptr ? c.getTitle() : button->getButtonText();
                EXPECT_TRUE (title.isNotEmpty()) << where << ": " << c.getName() << " has no title";
                EXPECT_TRUE (c.isAccessible()) << where << ": " << c.getName();

                if (isOnOff (c))
                {
                    EXPECT_TRUE (button->isToggleable()) << where << ": " << c.getName() << " does not report on/off";
                }
                if (auto* slider = dynamic_cast<juce::Slider*> (&c))
                {
                    EXPECT_TRUE (slider->getTextFromValue (slider->getValue()).containsAnyOf ("0123456789")) << where;
                } });
        EXPECT_GT (controls, 0) << where;
    }
}

//==============================================================================
TEST (Accessibility, EveryPanelGivesEachControlATitleARoleAndItsOnOffState)
{
    PanelRig r;
    ASSERT_TRUE (r.ok);
    r.rig.notify ("Offline", 0, "Help", "help");

    for (const auto mode : everyPanel)
    {
        r.rig.ui().setPanelMode (mode);
        drainMessageLoop();
        const auto where = "panel " + juce::String ((int) mode);
        EXPECT_TRUE (r.rig.ui().getPanel()->getTitle().isNotEmpty()) << where;
        expectEveryControlSpeaks (*r.rig.editor, where);
    }

    // The match list: each row is named after its loop, for the list and for the row itself.
    r.rig.ui().setPanelMode (PanelMode::matches);
    drainMessageLoop();
    auto* view = r.rig.panel<MatchesResultsView>();
    ASSERT_NE (view, nullptr);
    ASSERT_NE (view->getModel(), nullptr);
    EXPECT_EQ (view->getModel()->getNameForRow (0), "Rusty River Bass, 121 bpm, C minor, transposed up 2 semitones");
    auto* row = view->getModel()->getRowComponent (0);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getTitle(), view->getModel()->getNameForRow (0));
    EXPECT_EQ (findByName (*row, "Play button")->getTitle(), "Play Rusty River Bass");

    // The chosen tab is on, the others off.
    auto* harmony = dynamic_cast<juce::Button*> (findByName (*view, "HARMONY-btn"));
    ASSERT_NE (harmony, nullptr);
    EXPECT_EQ (harmony->getTitle(), "Match mode: Harmony");
    EXPECT_TRUE (harmony->isToggleable());
    EXPECT_TRUE (harmony->getToggleState());
    for (const auto* other : { "RHYTHM-btn", "DRUMS-btn" })
        EXPECT_FALSE (dynamic_cast<juce::Button*> (findByName (*view, other))->getToggleState()) << other;

    // The transpose pop-up over the list, with its switch and choices.
    auto* pitch = dynamic_cast<juce::Button*> (findByName (*row, "pitchMenu"));
    ASSERT_NE (pitch, nullptr);
    pitch->triggerClick();
    drainMessageLoop();
    ASSERT_NE (row->getTransposePopup(), nullptr);
    expectEveryControlSpeaks (*r.rig.editor, "transpose pop-up");
    auto* chosen = dynamic_cast<juce::Button*> (findByName (*row->getTransposePopup(), "transpose+2"));
    ASSERT_NE (chosen, nullptr);
    EXPECT_TRUE (chosen->getTitle().startsWith ("Transpose +2 semitones to ")) << chosen->getTitle();
    EXPECT_TRUE (chosen->getToggleState());
    row->getTransposePopup()->close();
    drainMessageLoop();
}

TEST (Keyboard, TabWalksEveryControlOfEachPanelAndThenTheMenu)
{
    PanelRig r;
    ASSERT_TRUE (r.ok);
    auto& editor = *r.rig.editor;
    auto& menu = r.rig.ui().getMenu();

    for (const auto mode : everyPanel)
    {
        r.rig.ui().setPanelMode (mode);
        drainMessageLoop();
        const auto where = "panel " + juce::String ((int) mode);

        const auto order = editor.createKeyboardFocusTraverser()->getAllComponents (&editor);
        const auto position = [&] (juce::Component* c)
        { return (int) (std::find (order.begin(), order.end(), c) - order.begin()); };

        // Every control the panel shows is a Tab stop (a list is one stop, and so is each of
        // the buttons of its visible rows).
        forEachComponent (*r.rig.ui().getPanel(), [&] (juce::Component& c)
            {
                if (! isControl (c) || ! reachable (c, editor))
                    return;
                EXPECT_TRUE (c.getWantsKeyboardFocus()) << where << ": " << c.getName() << " takes no keyboard focus";
                EXPECT_LT (position (&c), (int) order.size()) << where << ": Tab never reaches " << c.getName(); });

        if (! menu.isVisible())
            continue;

        // ... and after the panel's last one come the menu's buttons, left to right, after which
        // Tab goes round to the start.
        juce::StringArray tail;
        for (size_t i = order.size() >= 4 ? order.size() - 4 : 0; i < order.size(); ++i)
            tail.add (order[i]->getName());
        EXPECT_EQ (tail.joinIntoString (","), "Start,Matches,Filter,Favourites") << where;
        forEachComponent (*r.rig.ui().getPanel(), [&] (juce::Component& c)
            {
                if (position (&c) < (int) order.size())
                {
                    EXPECT_LT (position (&c), position (&menu.startButton)) << where << ": " << c.getName() << " comes after the menu";
                } });
    }
}

TEST (Keyboard, AFocusRingShowsOnlyForFocusThatCameByKey)
{
    PanelRig r;
    ASSERT_TRUE (r.ok);
    auto& ui = r.rig.ui();
    ui.setPanelMode (PanelMode::settings);
    auto* slider = r.rig.find ("numericSlider");
    ASSERT_NE (slider, nullptr);

    // Focus moved by a key (no mouse button down): ringed just outside the control.
    ui.globalFocusChanged (slider);
    EXPECT_EQ (ui.getFocusRingTarget(), slider);
    const auto area = ui.getFocusRingArea();
    const auto bounds = ui.getLocalArea (slider, slider->getLocalBounds()).toFloat();
    EXPECT_TRUE (area.contains (bounds)) << area.toString() << " around " << bounds.toString();
    EXPECT_LE (area.getWidth() - bounds.getWidth(), 6.0f);

    // Focus outside this editor, or none: no ring.
    juce::TextButton elsewhere;
    ui.globalFocusChanged (&elsewhere);
    EXPECT_EQ (ui.getFocusRingTarget(), nullptr);
    ui.globalFocusChanged (slider);
    ui.globalFocusChanged (nullptr);
    EXPECT_TRUE (ui.getFocusRingArea().isEmpty());
}
