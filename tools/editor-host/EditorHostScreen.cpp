// What the editor host reports after each step: what a person sees on the screen, and the
// picture of it.

#include "EditorHost.h"
#include "EditorHostHelpers.h"
#include "ScreenGrab.h"

#include "DropTargetProgram.h"
#include "matching/QlsMatcher.h"
#include "plugin/QlsContext.h"
#include "plugin/QlsProcessor.h"
#include "service/QlsMatch.h"
#include "ui/QlsEditor.h"
#include "ui/QlsMainUI.h"
#include "ui/QlsNotification.h"
#include "ui/RecordingView.h"
#include "ui/SettingsView.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"

using namespace editor_host;

//==============================================================================
juce::String EditorHost::visibleText (juce::Component& component)
{
    // The kinds are tried from the most specific to the most general, and the first that fits
    // returns. A row is put together from its parts, as in: title, tempo, transposition, play
    // state, buy button, heart.
    if (auto* row = dynamic_cast<ResultRowComponent*> (&component))
    {
        juce::StringArray parts;

        if (auto* match = row->getMatch())
            parts.add (quoted (match->trackTitle));

        parts.add (row->getTempoLabel());
        parts.add (row->getTranspositionLabel());
        parts.add (playStateName (row->getPlayState()));

        if (auto* buy = dynamic_cast<juce::Button*> (findNamedIn (*row, "buy")))
            parts.add (buy->getButtonText());

        if (auto* heart = dynamic_cast<juce::Button*> (findNamedIn (*row, "Favourite-btn")))
            parts.add (heart->getToggleState() ? "heart on" : "heart off");

        // Labels may be empty; dropping them keeps stray commas out of the joined text.
        parts.removeEmptyStrings();
        return parts.joinIntoString (", ");
    }

    // A password field gives only its length, so the password itself gets into no report, note or
    // picture page through this text.
    if (auto* field = dynamic_cast<juce::TextEditor*> (&component))
        return field->getPasswordCharacter() != 0 ? juce::String (field->getText().length()) + " hidden characters" : field->getText();

    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return label->getText();

    // A two-way switch of the settings says which side is chosen.
    if (auto* setting = dynamic_cast<QlsTwoWaySetting*> (component.getParentComponent()))
        return component.getTitle() + ": " + setting->getChosenText();

    // A button inside a QlsTwoWaySetting never gets here: the branch above has already returned
    // the chosen side.
    if (auto* button = dynamic_cast<juce::Button*> (&component))
    {
        // A button's text is its name unless it was given one; its description may say its state.
        juce::StringArray parts;

        if (button->getButtonText() != button->getName())
            parts.add (button->getButtonText());

        // A description equal to the text just added is not said twice. An empty one is added too,
        // but removed below.
        if (! parts.contains (button->getDescription()))
            parts.add (button->getDescription());

        // A button that does not toggle by clicking can still be lit by code. It then reads
        // "[on]", but it gets no "[off]" when unlit, as that would suggest a switch.
        if (button->getClickingTogglesState() || button->getToggleState())
            parts.add (button->getToggleState() ? "[on]" : "[off]");

        parts.removeEmptyStrings();
        auto text = parts.joinIntoString (" ");

        // A switch's title says what it switches ("Matching Duration").
        if (button->getTitle().isNotEmpty() && button->getTitle() != button->getName())
            text = button->getTitle() + (text.isEmpty() ? juce::String() : ": " + text);

        return text;
    }

    // Anything else has only its title to show, which is empty unless one was set.
    return component.getTitle();
}

// Walks outwards through all parents, so nested viewports are scrolled from the inside out. The
// bounds are worked out again for each viewport, because scrolling an inner one moves the
// component within the outer one.
void EditorHost::bringIntoView (juce::Component& component)
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        auto* viewport = dynamic_cast<juce::Viewport*> (parent);

        if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
            continue;

        auto* viewed = viewport->getViewedComponent();
        // In the viewed component's coordinates, the same ones getViewArea uses, so the two can be
        // compared directly.
        const auto bounds = viewed->getLocalArea (&component, component.getLocalBounds());
        auto view = viewport->getViewArea();

        if (view.contains (bounds))
            continue;

        // Just far enough that the whole component shows, or its top when it is taller.
        auto y = view.getY();
        // With a view of height 300 at y 0, a component from 350 to 400 gives y = 400 - 300 = 100.
        // One from 350 to 750 gives 450, which would hide its top, so the next test moves y back
        // to 350. The order of the two tests is what lets the top win.
        if (bounds.getBottom() > view.getBottom())
            y = bounds.getBottom() - view.getHeight();
        if (bounds.getY() < y)
            y = bounds.getY();

        // The same across, where the left edge wins when the component is wider than the view.
        auto x = view.getX();
        if (bounds.getRight() > view.getRight())
            x = bounds.getRight() - view.getWidth();
        if (bounds.getX() < x)
            x = bounds.getX();

        viewport->setViewPosition (x, y);
    }
}

//==============================================================================
juce::String EditorHost::describeTransport() const
{
    // Without an audio side the count is zero, and the early return below keeps blocks - 1 from
    // becoming a negative index.
    const auto blocks = audio != nullptr ? audio->getNumBlocksRecorded() : 0;

    if (blocks == 0)
        return "host: no block yet";

    const auto& last = audio->getBlockRecord (blocks - 1);
    return "host: " + juce::String (last.bpm, 0) + " bpm, " + (last.playing ? "playing at " : "stopped at ") + barAndBeat (last.ppq, last.barLengthPpq);
}

// Builds one line of parts joined by "; ", from the panel outwards to notices, pop-ups and menus,
// with the transport last. A part that does not apply is left out, so the line's length varies.
juce::String EditorHost::describeScreen() const
{
    juce::StringArray parts;
    // The cast gives null both when there is no editor and when the editor is of another type;
    // either way there is nothing to describe.
    auto* qlsEditor = dynamic_cast<QlsEditor*> (editor.get());

    if (qlsEditor == nullptr)
        return "no editor";

    auto& ui = qlsEditor->getMainUI();

    if (auto* panel = ui.getPanel())
    {
        parts.add (panelName (ui.getPanelMode()) + " panel");

        if (ui.getPanelMode() == qls::PanelMode::login)
        {
            // Each name belongs to a component that holds the text field as a direct child. Empty
            // fields are left out, and going through visibleText turns the password into a count
            // of characters.
            for (const auto* name : { "EMAIL ADDRESS", "PASSWORD" })
                if (auto* holder = findNamedIn (*panel, name))
                    for (auto* child : holder->getChildren())
                        if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && ! field->isEmpty())
                            parts.add (juce::String (name).toLowerCase() + " " + quoted (visibleText (*field)));
        }
        else if (auto* recording = dynamic_cast<RecordingView*> (panel))
        {
            parts.add ("record button \"" + QlsRecordButton::labelFor (recording->getRecordButton().getButtonState()) + "\"");

            // Other animation modes add no part.
            if (recording->getAnimationMode() == RecordingView::progress)
                parts.add ("capture progress arc");
            else if (recording->getAnimationMode() == RecordingView::spinner)
                parts.add ("spinner turning");

            if (recording->isShowingSilenceWarning())
                parts.add ("silence warning");

            // Not on the screen, but what tells a stuck panel from a slow service.
            const auto matcherState = processor->getContext().matcher().getState();
            parts.add (juce::String ("(the matcher ")
                + (matcherState == MatchState::matching ? "is matching)" : matcherState == MatchState::resultsReady ? "holds results)"
                        : matcherState == MatchState::failed                                                        ? "failed)"
                                                                                                                    : "is idle)"));
        }
        else if (auto* results = dynamic_cast<ResultsView*> (panel))
        {
            auto* model = results->getModel();
            const auto rows = model != nullptr ? model->getNumRows() : 0;
            parts.add (juce::String (rows) + (rows == 1 ? " row" : " rows"));

            if (model != nullptr)
            {
                // Row 0 is described only while it is showing, whereas the playing row below is
                // described even when it is scrolled out of view.
                if (auto* top = model->getRowComponent (0); top != nullptr && top->isShowing())
                    parts.add ("row 0: " + visibleText (*top));

                // Row 0 is left to the test above, so it is not listed twice; a negative number
                // adds nothing.
                if (const auto playing = model->getPlayingRow(); playing > 0)
                    if (auto* row = model->getRowComponent (playing))
                        parts.add ("row " + juce::String (playing) + ": " + visibleText (*row));
            }
        }
    }

    if (auto* banner = ui.getBanner(); banner != nullptr && banner->isShowing() && banner->getNotice().message.isNotEmpty())
        parts.add ("notice " + quoted (banner->getNotice().message));

    if (findShowing ("TransposePopupMenu") != nullptr)
        parts.add ("transpose pop-up open");

    // Pop-up menus open inside the editor or in windows of their own.
    if (const auto items = menuItemsIn (*editor); ! items.isEmpty())
        parts.add ("menu: " + items.joinIntoString (" | "));

    auto& desktop = juce::Desktop::getInstance();

    // The editor's own menu items were read just above, so the main window is passed over here.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* topLevel = desktop.getComponent (i); topLevel != mainWindow() && topLevel->isShowing())
            if (const auto items = menuItemsIn (*topLevel); ! items.isEmpty())
                parts.add ("menu: " + items.joinIntoString (" | "));

    parts.add (describeTransport());
    return parts.joinIntoString ("; ");
}

//==============================================================================
juce::Rectangle<int> EditorHost::screenArea() const
{
    // Starts empty without a main window. A union with an empty rectangle gives the other one, so
    // the area then grows from the first window showing.
    auto area = mainWindow() != nullptr ? mainWindow()->getScreenBounds() : juce::Rectangle<int>();
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* topLevel = desktop.getComponent (i); topLevel != mainWindow() && topLevel->isShowing())
            area = area.getUnion (topLevel->getScreenBounds());

    // The drop target is a program of its own, so its window is not among this process's desktop
    // components and has to be added by hand.
    if (dropTarget != nullptr && ! dropTarget->getArea().isEmpty())
        area = area.getUnion (dropTarget->getArea());

    return area;
}

// Returns the file written, or an empty File when pictures are off or one could not be made. The
// pointer is in screen coordinates, and the suffix tells several pictures of one step apart.
juce::File EditorHost::stepScreenshot (int number, const EditorStep& step, const juce::String& suffix, std::optional<juce::Point<int>> pointer)
{
    if (options.stepScreens == juce::File() || ! options.stepScreens.createDirectory())
        return {};

    // Whatever the step changed is painted before the picture: JUCE paints on its own timer.
    pumpFor (0.05);

    // Makes a file name from the step's text, stopping before the first "${". Step 3 written as
    // Click "Tempo+" becomes click-tempo-plus, and the file 03-click-tempo-plus.png.
    auto slug = step.written.upToFirstOccurrenceOf ("${", false, false).toLowerCase().replace ("+", " plus ").retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -");
    slug = slug.trim().replaceCharacter (' ', '-').substring (0, 40);

    // "a + b" gives two hyphens on each side of "plus". The loop is needed because one replace
    // only turns three hyphens into two.
    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");

    const auto file = options.stepScreens.getChildFile (juce::String (number).paddedLeft ('0', 2) + "-" + slug + suffix + ".png");

    // The screen as the display holds it; the editor alone when the display cannot be read.
    auto image = screen_grab::grab (screenArea());

    // The fallback picture starts at the editor's corner and not at the screen area's, so no arrow
    // is drawn on it.
    if (! image.isValid() && editor != nullptr)
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    else if (image.isValid() && pointer.has_value())
    {
        // An arrow with its tip on the pointer, white with a black edge as the system's is.
        const auto tip = (*pointer - screenArea().getPosition()).toFloat();
        // The tip is now in the picture's coordinates: with an area starting at (100, 50), a
        // pointer at (640, 400) lands on (540, 350). The other corners are offsets from it.
        juce::Path arrow;
        arrow.startNewSubPath (tip);
        arrow.lineTo (tip.translated (0.0f, 18.0f));
        arrow.lineTo (tip.translated (4.5f, 14.0f));
        arrow.lineTo (tip.translated (8.0f, 21.0f));
        arrow.lineTo (tip.translated (10.5f, 20.0f));
        arrow.lineTo (tip.translated (7.0f, 13.0f));
        arrow.lineTo (tip.translated (13.0f, 13.0f));
        arrow.closeSubPath();
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.fillPath (arrow);
        g.setColour (juce::Colours::black);
        g.strokePath (arrow, juce::PathStrokeType (1.2f));
    }

    // A juce::FileOutputStream appends to a file that exists, so a picture from an earlier run has
    // to go first or the new one would be written after it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! image.isValid() || ! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};

    // Counts only pictures that were written in full; each failure has returned before this.
    ++screenCount;
    return file;
}
