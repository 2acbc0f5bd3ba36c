// The editor host's steps that look beyond a click: menus in windows of their own, the drag-out
// onto another program, what the host hears, and what a person sees after each step.

#include "DropTargetProgram.h"
#include "EditorHost.h"
#include "ScreenGrab.h"

#include "core/QlsContext.h"
#include "core/QlsProcessor.h"
#include "matching/QlsMatcher.h"
#include "service/QlsMatch.h"
#include "support/TestEnvironment.h"
#include "support/XTestPointer.h"
#include "ui/QlsEditor.h"
#include "ui/QlsMainUI.h"
#include "ui/QlsNotification.h"
#include "ui/RecordingView.h"
#include "ui/SettingsView.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

    juce::String milliseconds (double ms) { return juce::String (juce::roundToInt (ms)) + " ms"; }

    juce::Component* findNamedIn (juce::Component& component, const juce::String& name)
    {
        if (component.getName() == name && component.isShowing())
            return &component;

        for (auto* child : component.getChildren())
            if (auto* found = findNamedIn (*child, name))
                return found;

        return nullptr;
    }

    /** A menu item of a pop-up menu: JUCE gives its item components no names, only an
        accessibility title, which is the item's text. */
    juce::Component* findMenuItemIn (juce::Component& component, const juce::String& text)
    {
        if (! component.isShowing())
            return nullptr;

        if (auto* handler = component.getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem && handler->getTitle() == text)
                return &component;

        for (auto* child : component.getChildren())
            if (auto* found = findMenuItemIn (*child, text))
                return found;

        return nullptr;
    }

    juce::StringArray menuItemsIn (juce::Component& component)
    {
        juce::StringArray items;

        if (auto* handler = component.getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem)
                items.add (handler->getTitle());

        for (auto* child : component.getChildren())
            items.addArray (menuItemsIn (*child));

        return items;
    }

    juce::String playStateName (qls::UiPlayState state)
    {
        switch (state)
        {
            case qls::UiPlayState::loading:
                return "loading";
            case qls::UiPlayState::playing:
                return "playing";
            case qls::UiPlayState::stopped:
                break;
        }
        return "stopped";
    }

    juce::String panelName (qls::PanelMode mode)
    {
        switch (mode)
        {
            case qls::PanelMode::blank:
                return "Blank";
            case qls::PanelMode::recording:
                return "Recording";
            case qls::PanelMode::matchIssue:
                return "Match issue";
            case qls::PanelMode::matches:
                return "Matches";
            case qls::PanelMode::filter:
                return "Filter";
            case qls::PanelMode::favourites:
                return "Favourites";
            case qls::PanelMode::dragOutHistory:
                return "Drag-out history";
            case qls::PanelMode::settings:
                return "Settings";
            case qls::PanelMode::colourScheme:
                return "Colour scheme";
            case qls::PanelMode::login:
                return "Login";
        }
        return "Unknown";
    }

    /** "bar 3 beat 2.50" for a position in quarter notes. */
    juce::String barAndBeat (double ppq, double barLengthPpq)
    {
        const auto bar = std::floor (ppq / barLengthPpq);
        return "bar " + juce::String ((int) bar + 1) + " beat " + juce::String (ppq - bar * barLengthPpq + 1.0, 2);
    }
}

//==============================================================================
juce::String EditorHost::visibleText (juce::Component& component)
{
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

        parts.removeEmptyStrings();
        return parts.joinIntoString (", ");
    }

    if (auto* field = dynamic_cast<juce::TextEditor*> (&component))
        return field->getPasswordCharacter() != 0 ? juce::String (field->getText().length()) + " hidden characters" : field->getText();

    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return label->getText();

    // A two-way switch of the settings says which side is chosen.
    if (auto* setting = dynamic_cast<QlsTwoWaySetting*> (component.getParentComponent()))
        return component.getTitle() + ": " + setting->getChosenText();

    if (auto* button = dynamic_cast<juce::Button*> (&component))
    {
        // A button's text is its name unless it was given one; its description may say its state.
        juce::StringArray parts;

        if (button->getButtonText() != button->getName())
            parts.add (button->getButtonText());

        if (! parts.contains (button->getDescription()))
            parts.add (button->getDescription());

        if (button->getClickingTogglesState() || button->getToggleState())
            parts.add (button->getToggleState() ? "[on]" : "[off]");

        parts.removeEmptyStrings();
        auto text = parts.joinIntoString (" ");

        // A switch's title says what it switches ("Matching Duration").
        if (button->getTitle().isNotEmpty() && button->getTitle() != button->getName())
            text = button->getTitle() + (text.isEmpty() ? juce::String() : ": " + text);

        return text;
    }

    return component.getTitle();
}

void EditorHost::bringIntoView (juce::Component& component)
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        auto* viewport = dynamic_cast<juce::Viewport*> (parent);

        if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
            continue;

        auto* viewed = viewport->getViewedComponent();
        const auto bounds = viewed->getLocalArea (&component, component.getLocalBounds());
        auto view = viewport->getViewArea();

        if (view.contains (bounds))
            continue;

        // Just far enough that the whole component shows, or its top when it is taller.
        auto y = view.getY();
        if (bounds.getBottom() > view.getBottom())
            y = bounds.getBottom() - view.getHeight();
        if (bounds.getY() < y)
            y = bounds.getY();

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
    const auto blocks = audio != nullptr ? audio->getNumBlocksRecorded() : 0;

    if (blocks == 0)
        return "host: no block yet";

    const auto& last = audio->getBlockRecord (blocks - 1);
    return "host: " + juce::String (last.bpm, 0) + " bpm, " + (last.playing ? "playing at " : "stopped at ") + barAndBeat (last.ppq, last.barLengthPpq);
}

juce::String EditorHost::describeScreen() const
{
    juce::StringArray parts;
    auto* qlsEditor = dynamic_cast<QlsEditor*> (editor.get());

    if (qlsEditor == nullptr)
        return "no editor";

    auto& ui = qlsEditor->getMainUI();

    if (auto* panel = ui.getPanel())
    {
        parts.add (panelName (ui.getPanelMode()) + " panel");

        if (ui.getPanelMode() == qls::PanelMode::login)
        {
            for (const auto* name : { "EMAIL ADDRESS", "PASSWORD" })
                if (auto* holder = findNamedIn (*panel, name))
                    for (auto* child : holder->getChildren())
                        if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && ! field->isEmpty())
                            parts.add (juce::String (name).toLowerCase() + " " + quoted (visibleText (*field)));
        }
        else if (auto* recording = dynamic_cast<RecordingView*> (panel))
        {
            parts.add ("record button \"" + QlsRecordButton::labelFor (recording->getRecordButton().getButtonState()) + "\"");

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
                if (auto* top = model->getRowComponent (0); top != nullptr && top->isShowing())
                    parts.add ("row 0: " + visibleText (*top));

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
    auto area = mainWindow() != nullptr ? mainWindow()->getScreenBounds() : juce::Rectangle<int>();
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* topLevel = desktop.getComponent (i); topLevel != mainWindow() && topLevel->isShowing())
            area = area.getUnion (topLevel->getScreenBounds());

    if (dropTarget != nullptr && ! dropTarget->getArea().isEmpty())
        area = area.getUnion (dropTarget->getArea());

    return area;
}

juce::File EditorHost::stepScreenshot (int number, const EditorStep& step, const juce::String& suffix, std::optional<juce::Point<int>> pointer)
{
    if (options.stepScreens == juce::File() || ! options.stepScreens.createDirectory())
        return {};

    // Whatever the step changed is painted before the picture: JUCE paints on its own timer.
    pumpFor (0.05);

    auto slug = step.written.upToFirstOccurrenceOf ("${", false, false).toLowerCase().replace ("+", " plus ").retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -");
    slug = slug.trim().replaceCharacter (' ', '-').substring (0, 40);

    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");

    const auto file = options.stepScreens.getChildFile (juce::String (number).paddedLeft ('0', 2) + "-" + slug + suffix + ".png");

    // The screen as the display holds it; the editor alone when the display cannot be read.
    auto image = screen_grab::grab (screenArea());

    if (! image.isValid() && editor != nullptr)
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    else if (image.isValid() && pointer.has_value())
    {
        // An arrow with its tip on the pointer, white with a black edge as the system's is.
        const auto tip = (*pointer - screenArea().getPosition()).toFloat();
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

    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! image.isValid() || ! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};

    ++screenCount;
    return file;
}

//==============================================================================
juce::String EditorHost::choose (const juce::String& itemText)
{
    juce::Component* item = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    const auto found = pumpUntil ([&]
        {
            // A menu opens inside the editor when given a parent there, else in a window of its own.
            if (editor != nullptr && (item = findMenuItemIn (*editor, itemText)) != nullptr)
                return true;

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* topLevel = desktop.getComponent (i); topLevel != mainWindow())
                    if ((item = findMenuItemIn (*topLevel, itemText)) != nullptr)
                        return true;
            return false; },
        5.0);

    if (! found)
        return abandoned.isNotEmpty() ? abandoned : "no menu with an item " + quoted (itemText) + " showed within 5 s";

    // A menu takes no release in its first moments, lest the press that opened it pick an item.
    pumpFor (0.3);
    return clickComponent (*item, itemText);
}

juce::String EditorHost::waitText (const EditorStep& step)
{
    juce::String lastSeen;
    bool anyFound = false;

    if (pumpUntil ([&]
            {
                auto* target = findTarget (step);
                anyFound = anyFound || target != nullptr;
                lastSeen = target != nullptr ? visibleText (*target) : juce::String();
                return target != nullptr && lastSeen.contains (step.text); },
            step.seconds))
    {
        note = (step.name.isEmpty() ? "row " + juce::String (step.scopeRow) : quoted (step.name)) + " shows " + quoted (lastSeen);
        return {};
    }

    if (abandoned.isNotEmpty())
        return abandoned;

    const auto what = step.name.isEmpty() ? "row " + juce::String (step.scopeRow) : quoted (step.name);
    return ! anyFound ? "no " + what + " showed within " + juce::String (step.seconds) + " s"
                      : what + " showed " + quoted (lastSeen) + ", not " + quoted (step.text) + ", for " + juce::String (step.seconds) + " s";
}

//==============================================================================
juce::String EditorHost::waitSound (const EditorStep& step)
{
    const auto fromBlock = lastPressBlock;
    auto scanned = fromBlock;
    int heard = -1;

    if (! pumpUntil ([&]
            {
                for (const auto n = audio->getNumBlocksRecorded(); scanned < n; ++scanned)
                    if (audio->getBlockRecord (scanned).addedPeak >= step.level)
                    {
                        heard = scanned;
                        return true;
                    }
                return false; },
            step.seconds))
        return abandoned.isNotEmpty() ? abandoned
                                      : "the plug-in added nothing above " + juce::String (juce::Decibels::gainToDecibels (step.level), 0) + " dBFS to the host's output within " + juce::String (step.seconds) + " s of the last click";

    const auto heardAtMs = nowMs();
    const auto blockMs = 1000.0 * audio->getBlockSize() / audio->getSampleRate();
    const auto& first = audio->getBlockRecord (heard);

    // Two bars more: a preview that plays in time keeps sounding while the host plays.
    const auto barMs = first.barLengthPpq * 60000.0 / juce::jmax (1.0, first.bpm);
    const auto until = heard + juce::roundToInt (2.0 * barMs / blockMs);
    pumpUntil ([&]
        { return audio->getNumBlocksRecorded() > until; },
        2.0 * barMs / 1000.0 + 2.0);

    int sounding = 0, counted = 0;
    float peak = 0.0f;

    for (int i = heard; i < juce::jmin (until, audio->getNumBlocksRecorded()); ++i, ++counted)
    {
        const auto& record = audio->getBlockRecord (i);
        sounding += record.addedPeak >= step.level ? 1 : 0;
        peak = juce::jmax (peak, record.addedPeak);
    }

    const auto share = counted > 0 ? 100.0 * sounding / counted : 0.0;
    note = "first sound " + milliseconds ((heard - fromBlock) * blockMs) + " of host audio after the click (seen after " + milliseconds (heardAtMs - lastPressMs)
        + "), at " + barAndBeat (first.ppq, first.barLengthPpq) + " of the host's transport (" + (first.playing ? "playing" : "stopped") + ", "
        + juce::String (first.bpm, 0) + " bpm); over the next two bars the preview sounds in " + juce::String (share, 0) + "% of the blocks, peak "
        + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS";

    if (share < 50.0)
        return "the preview sounded in only " + juce::String (share, 0) + "% of the blocks of the two bars after it started";

    return {};
}

//==============================================================================
juce::String EditorHost::drag (const EditorStep& step)
{
    juce::String error;
    auto* found = waitForTarget (step, 5.0, error);

    if (found == nullptr)
        return error;

    bringIntoView (*found);
    pumpFor (0.05);
    juce::Component::SafePointer<juce::Component> handle (found);
    juce::WeakReference<ResultRowComponent> row (handle->findParentComponentOfClass<ResultRowComponent>());

    if (options.dropTarget == juce::File())
        return "a drag step needs --drop-target";

    // The drop target beside the editor's window, as a DAW's arrangement would be.
    const auto windowBounds = mainWindow()->getScreenBounds();
    const juce::Rectangle<int> targetArea (windowBounds.getRight() + 40, windowBounds.getY() + 100, 360, 300);
    dropTarget = std::make_unique<DropTargetProgram> (options.dropTarget, options.stepScreens != juce::File() ? options.stepScreens.getParentDirectory() : juce::File::getSpecialLocation (juce::File::tempDirectory));

    if (auto problem = dropTarget->start (targetArea, step.seconds + 10.0); problem.isNotEmpty())
        return problem;

    if (! pumpUntil ([this]
            { return dropTarget->isReady() || dropTarget->hasEnded(); },
            10.0)
        || ! dropTarget->isReady())
        return "the drop target did not come up: " + dropTarget->describeOutput();

    qls::test::XTestPointer pointer;

    if (! pointer.isReady())
        return "no XTest pointer: " + juce::String (pointer.getProblem());

    const auto step25 = [this]
    { pumpFor (0.025); };
    const auto from = handle->localPointToGlobal (handle->getLocalBounds().getCentre());

    // Press on the handle and move a little: the row starts preparing the file, and the host's
    // file drag starts once it is ready; the button stays held all the while.
    pointer.moveTo (from.x, from.y);
    pumpFor (0.1);
    const auto pressedMs = nowMs();

    if (! pointer.press())
        return "the XTest press failed";

    pumpFor (0.1);
    pointer.moveInSteps (from.x + 8, from.y + 4, 4, step25);

    const auto released = [&]
    {
        pointer.release();
        pumpFor (0.1);
    };

    if (row == nullptr || ! pumpUntil ([&]
            { return row != nullptr && row->isPreparingDrag(); },
            2.0))
    {
        released();
        return "the row started no drag-out preparation (only an owned loop is prepared)";
    }

    if (! pumpUntil ([&]
            { return row == nullptr || ! row->isPreparingDrag(); },
            step.seconds))
    {
        released();
        return abandoned.isNotEmpty() ? abandoned : "the drag-out file was not ready within " + juce::String (step.seconds) + " s";
    }

    const auto preparedMs = nowMs();
    pumpFor (0.1);

    const auto to = dropTarget->getArea().getCentre();
    pointer.moveInSteps (to.x, to.y, 20, step25);
    pointer.moveInSteps (to.x + 10, to.y + 5, 5, step25);
    pumpFor (0.2);

    // What the user sees over the target, before letting go.
    int pointerX = to.x, pointerY = to.y;
    pointer.getPosition (pointerX, pointerY);

    if (const auto picture = stepScreenshot (currentNumber, step, "-over-target", juce::Point<int> (pointerX, pointerY)); picture != juce::File())
        picturesDuringStep.add (picture);

    const auto releasedMs = nowMs();
    pointer.release();

    // The hand moves on after letting go, as a person's does: JUCE can leave the release in
    // Xlib's queue until the next input arrives.
    pumpFor (0.05);
    pointer.moveInSteps (to.x + 20, to.y + 10, 2, step25);

    if (! pumpUntil ([this]
            { return dropTarget->hasEnded(); },
            15.0))
        return "the drop target did not end after the drop: " + dropTarget->describeOutput();

    const auto droppedMs = nowMs();
    const auto lines = dropTarget->getLines();
    const auto targetReport = dropTarget->describeOutput();
    const auto exitCode = dropTarget->getExitCode();

    // Gone from the screen once it ended; later pictures need not leave room for it.
    dropTarget.reset();

    if (exitCode != 0 || lines.size() != 1)
        return "the drop target ended with " + juce::String (exitCode) + ": " + targetReport;

    const auto file = DropTargetProgram::fileFromUri (lines[0]);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

    if (reader == nullptr || ! file.hasFileExtension ("wav"))
        return "the drop target received " + quoted (lines[0]) + ", which is no readable WAV file";

    const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
    const auto blocks = audio->getNumBlocksRecorded();
    const auto bpm = blocks > 0 ? audio->getBlockRecord (blocks - 1).bpm : 120.0;
    const auto bars = seconds * bpm / 60.0 / 4.0;

    note = "drag start (press) to drop " + milliseconds (droppedMs - pressedMs) + ": the file was prepared in " + milliseconds (preparedMs - pressedMs)
        + ", the drop arrived " + milliseconds (droppedMs - releasedMs) + " after the release; the target received " + file.getFileName() + " ("
        + juce::String (reader->sampleRate, 0) + " Hz, " + juce::String ((int) reader->numChannels) + " ch, " + juce::String (seconds, 2) + " s = "
        + juce::String (bars, 2) + " bars at the host's " + juce::String (bpm, 0) + " bpm)";

    // A file stretched to the host's tempo holds whole bars.
    if (std::abs (bars - std::round (bars)) > 0.02)
        return "the dropped file holds " + juce::String (bars, 3) + " bars at the host's tempo, not whole bars";

    return {};
}

//==============================================================================
juce::String EditorHost::press (const EditorStep& step)
{
    juce::String error;
    auto* found = waitForTarget (step, 5.0, error);

    if (found == nullptr)
        return error;

    bringIntoView (*found);
    pumpFor (0.05);

    if (found = findTarget (step); found == nullptr)
        return quoted (step.name) + " went away while it was scrolled into view";

    release();
    heldPointer = std::make_unique<qls::test::XTestPointer>();

    if (! heldPointer->isReady())
        return "no XTest pointer: " + juce::String (heldPointer->getProblem());

    const auto from = found->localPointToGlobal (found->getLocalBounds().getCentre());
    heldPointer->moveTo (from.x, from.y);
    pumpFor (0.1);
    lastPressMs = nowMs();
    lastPressBlock = audio->getNumBlocksRecorded();

    if (! heldPointer->press())
        return "the XTest press failed";

    pumpFor (0.1);
    heldPointer->moveInSteps (from.x + 8, from.y + 4, 4, [this]
        { pumpFor (0.025); });
    return {};
}

juce::String EditorHost::release()
{
    if (heldPointer == nullptr)
        return {};

    auto pointer = std::move (heldPointer);
    int x = 0, y = 0;

    if (! pointer->release())
        return "the XTest release failed";

    // The hand moves on after letting go (see the drag step).
    pumpFor (0.05);

    if (pointer->getPosition (x, y))
        pointer->moveTo (x + 10, y + 5);

    pumpFor (0.05);
    return {};
}
