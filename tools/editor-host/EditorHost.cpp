/*
 * Plays a scripted list of steps against a live plug-in editor in a real window, while an audio
 * thread runs the processor, and reports each outcome on the console, in an optional HTML page and
 * as an optional WAV. Step functions return an empty string for success or the reason they failed,
 * and run() stops at the first reason. Waits go through pumpUntil(), which keeps the message loop
 * turning, enforces the deadline of the run and stores a fatal reason in `abandoned`, after which
 * later waits fail at once. Teardown order matters: the window lets go of the editor, the editor
 * is deleted, the audio thread stops, and only then may its output be read.
 */
#include "EditorHost.h"

#include "DropTargetProgram.h"
#include "EditorHostHelpers.h"

#include "../headless-host/WavFiles.h"
#include "audio/QlsRecorder.h"
#include "core/QlsFolders.h"
#include "plugin/QlsContext.h"
#include "plugin/QlsProcessor.h"
#include "support/TestEnvironment.h"
#include "support/XTestPointer.h"
#include "ui/QlsEditor.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"

#include <iostream>

using namespace editor_host;

namespace
{
    // std::endl flushes every line, so progress is visible while a long step still runs and stays
    // in order with what goes to stderr.
    void say (const juce::String& text) { std::cout << text << std::endl; }
    void complain (const juce::String& text) { std::cerr << "QlsEditorHost: " << text << std::endl; }

    // Searches depth first and tests a component before its children, so the outermost match of a
    // repeated name wins.
    juce::Component* findShowingIn (juce::Component& component, const juce::String& name)
    {
        // Nothing inside an invisible component can show, so the whole branch is skipped.
        if (! component.isVisible())
            return nullptr;

        // isShowing() also takes the parents and a minimised window into account, which the
        // component's own visible flag does not.
        if (component.getName() == name && component.isShowing())
            return &component;

        for (auto* child : component.getChildren())
            if (auto* found = findShowingIn (*child, name))
                return found;

        return nullptr;
    }

}

//==============================================================================
/** The editor's window: the platform's own title bar, resizable within the editor's limits. */
struct EditorHost::Window : public juce::DocumentWindow
{
    Window (juce::AudioProcessorEditor& content, const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (true);
        // The window only borrows the editor, which EditorHost owns, so the content has to be
        // cleared before the editor is deleted. The second argument makes the window follow the
        // editor when it changes its own size.
        setContentNonOwned (&content, true);

        // With the platform's title bar the window's size is the editor's.
        if (auto* limits = content.getConstrainer())
        {
            setResizeLimits (limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(), limits->getMaximumHeight());
            // Has to follow setResizeLimits(), which gives the window its default constrainer;
            // before that getConstrainer() may be null.
            getConstrainer()->setFixedAspectRatio (limits->getFixedAspectRatio());
        }

        setResizable (content.isResizable(), false);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    // Only sets a flag, because the window must not be destroyed inside its own callback.
    // pumpUntil() picks the flag up and abandons the run.
    void closeButtonPressed() override { closedByUser = true; }

    bool closedByUser = false;
};

//==============================================================================
EditorHost::EditorHost (EditorHostOptions o, std::vector<EditorStep> s, juce::AudioBuffer<float> c, double rate)
    : options (std::move (o)),
      steps (std::move (s)),
      clip (std::move (c)),
      sampleRate (rate),
      deadlineMs (nowMs() + options.timeoutSeconds * 1000.0)
{
}

EditorHost::~EditorHost()
{
    // close() checks the window, audio and processor for null, so it can follow the close() that
    // run() already did.
    close();
}

int EditorHost::run()
{
    logFile = appDataFile ("Quillora.log");
    // Marks the end of what earlier sessions logged, before the processor exists, so that old text
    // cannot satisfy a step that waits for a log line.
    logStart = logFile.getSize();

    if (const auto problem = open(); problem.isNotEmpty())
    {
        complain (problem);
        close();
        return setUpFailed;
    }

    say ("Editor open: " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()) + " at "
        + editor->getScreenPosition().toString() + "; " + juce::String ((int) steps.size()) + " steps from " + options.steps.getFullPathName());

    auto result = allPassed;
    runStartMs = nowMs();
    // Counts only real steps; the headings made by "say" lines go into the report as number 0.
    int number = 0;

    for (size_t i = 0; i < steps.size() && result == allPassed; ++i)
    {
        const auto& step = steps[i];

        // A "say" line heads the steps that follow it, in the output and on the page.
        if (step.kind == EditorStep::Kind::say)
        {
            say ("\n== " + step.text);
            report.add ({ 0, step.text, "ok", {}, {}, 0.0, (nowMs() - runStartMs) / 1000.0, {}, {} });
            continue;
        }

        currentNumber = ++number;
        // Steps leave a measurement here for the output. Clearing it keeps one step's measurement
        // from being printed under the next.
        note = {};
        picturesDuringStep.clear();
        const auto started = nowMs();
        // Once the deadline has passed a step is not started at all, but it is still reported,
        // with the time-out as its reason.
        auto problem = started > deadlineMs ? timeoutReason() : runStep (step);

        // Whatever the step set off that is already due (a text field's change message, a
        // posted panel switch) is delivered before the next step looks.
        qls::test::drainMessageLoop();

        // A step can end well although the window was closed or the time ran out meanwhile; that
        // still has to stop the run.
        if (problem.isEmpty() && abandoned.isNotEmpty())
            problem = abandoned;

        // Taken before the screen is described and pictured, so that work does not count towards
        // the step's time.
        const auto took = nowMs() - started;
        const auto sees = describeScreen();
        const auto picture = stepScreenshot (number, step);

        // A third step that began 12340 ms into the run and took 210 ms prints as "[ 3] ...: ok
        // (210 ms, at 12.3 s)".
        say ("[" + juce::String (number).paddedLeft (' ', 2) + "] " + step.written + ": " + (problem.isEmpty() ? "ok" : "FAILED: " + problem)
            + " (" + juce::String (juce::roundToInt (took)) + " ms, at " + juce::String ((started - runStartMs) / 1000.0, 1) + " s)");

        if (note.isNotEmpty())
            say ("     measured: " + note);

        say ("     sees: " + sees);
        report.add ({ number, step.written, problem.isEmpty() ? juce::String ("ok") : "FAILED: " + problem, note, sees, took, (started - runStartMs) / 1000.0, picture, picturesDuringStep });

        if (problem.isNotEmpty())
        {
            // The clock decides, not the message: any failure noticed after the deadline counts as
            // a time-out.
            result = nowMs() > deadlineMs ? timedOut : stepFailed;

            if (options.screens != juce::File())
                screenshot ("failure", 1.0f);
        }
    }

    const auto summary = juce::String (number) + " steps in " + juce::String ((nowMs() - runStartMs) / 1000.0, 1) + " s: "
        + (result == allPassed ? "every step passed." : "stopped at the first failure.");

    if (options.html != juce::File())
    {
        if (report.writeHtml (options.html, "Quillora Loop Scout: " + options.steps.getFileNameWithoutExtension(), summary))
            say ("The steps with their pictures: " + options.html.getFullPathName());
        else
            complain ("cannot write " + options.html.getFullPathName());
    }

    say (summary);
    say (result == allPassed ? "Every step passed." : "Stopped at the first failure.");
    // Stops the audio thread, which getOutput() below requires. The audio object and the processor
    // outlive close() for that reason.
    close();

    if (options.output != juce::File() && audio != nullptr)
    {
        const auto output = audio->getOutput();

        if (! writeFloatWavFile (options.output, output, sampleRate))
        {
            complain ("cannot write the output WAV " + options.output.getFullPathName());
            // A failed write turns a passing run into a set-up failure, but does not hide an
            // earlier step failure or time-out.
            return result == allPassed ? setUpFailed : result;
        }

        say ("Wrote " + options.output.getFullPathName() + " (" + juce::String ((double) output.getNumSamples() / sampleRate, 2) + " s)");
    }

    // The audio thread object holds a reference to the processor, so it goes first. The drain then
    // delivers messages that are still queued.
    audio.reset();
    processor.reset();
    qls::test::drainMessageLoop();
    return result;
}

//==============================================================================
juce::String EditorHost::open()
{
    // JUCE makes windows without a display but they never show; say so rather than time out.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return "no display to open a window on (DISPLAY is \"" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
            + "\"); run it under xvfb-run -a on a machine without one";

    processor = std::make_unique<QlsProcessor>();

    if (options.apiBase.isNotEmpty())
    {
        // The local service this run talks to; the instance reads these on every call.
        auto& settings = processor->getContext().settings();
        // Written before the audio thread starts and the editor is made, so both find the local
        // service's addresses in place.
        settings.setValue ("platformOverride", "dev");
        settings.setEnvironment (QlsSettings::Environment::development);
        settings.setValue ("devApiBase", options.apiBase);
        settings.setValue ("devWebBase", options.webBase);
    }

    // Two inputs and two outputs. The layout, rate and block size must be set before the audio
    // thread prepares the processor.
    processor->setPlayConfigDetails (2, 2, sampleRate, options.blockSize);
    // The clip is moved out of the host here, so open() can serve only one run.
    audio = std::make_unique<EditorAudioThread> (*processor, std::move (clip), sampleRate, options.blockSize, options.outputSeconds);
    audio->start();

    // Running means the processor has been prepared, so the editor is never created on an
    // unprepared one.
    if (! pumpUntil ([this]
            { return audio->isRunning(); },
            10.0))
        return "the audio thread did not start within 10 s";

    editor.reset (processor->createEditorIfNeeded());

    if (editor == nullptr)
        return "the processor made no editor";

    window = std::make_unique<Window> (*editor, editor->getTitle().isNotEmpty() ? editor->getTitle() : processor->getName());

    // A window can exist as a component without a native one behind it. Testing for that here
    // gives the real reason instead of a 10 s wait.
    if (window->getPeer() == nullptr || window->getPeer()->getNativeHandle() == nullptr)
        return "no window could be made on the display \"" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + "\"";

    if (! pumpUntil ([this]
            { return editor->isShowing(); },
            10.0))
        return "the editor's window did not show within 10 s";

    return {};
}

// Notices the moment a recording ends by comparing the recorder's state with that of the previous
// call. It relies on pumpUntil() calling it on every turn; a recording that starts and ends
// between two calls goes unseen.
void EditorHost::watchCapture()
{
    if (processor == nullptr)
        return;

    // Read every turn of the message loop (about every 10 ms), so the end is known to that.
    const auto recording = processor->getContext().recorder().getState() == RecorderState::recording;

    if (wasRecording && ! recording)
    {
        captureEndedMs = nowMs();
        // Keeps only what follows the first "at " of the description: "playing at bar 3" would
        // leave "bar 3", and a text without "at " leaves nothing.
        captureEndedAt = describeTransport().fromFirstOccurrenceOf ("at ", false, false);
    }

    wasRecording = recording;
}

juce::String EditorHost::reopen (int times)
{
    // Read before the window goes, so that each new window carries the same title.
    const auto title = window != nullptr ? window->getName() : processor->getName();
    const auto started = nowMs();
    double longestOpenMs = 0.0;

    for (int i = 0; i < times; ++i)
    {
        // Detach, destroy the window, then delete the editor: in any other order the window would
        // hold a pointer to a deleted component.
        window->clearContentComponent();
        window.reset();
        editor.reset();

        // Whatever completes while no editor exists lands now.
        pumpFor (0.02);

        // The time runs from before the editor is created until it shows, so it includes building
        // it but not closing the old one.
        const auto opening = nowMs();
        editor.reset (processor->createEditorIfNeeded());

        if (editor == nullptr)
            return "the processor made no editor at the " + juce::String (i + 1) + ". reopening";

        window = std::make_unique<Window> (*editor, title);

        if (! pumpUntil ([this]
                { return editor->isShowing(); },
                10.0))
            return abandoned.isNotEmpty() ? abandoned : "the editor did not show within 10 s at the " + juce::String (i + 1) + ". reopening";

        longestOpenMs = juce::jmax (longestOpenMs, nowMs() - opening);
    }

    note = "closed and opened the editor " + juce::String (times) + " times in " + juce::String (juce::roundToInt (nowMs() - started))
        + " ms; the slowest opening took " + juce::String (juce::roundToInt (longestOpenMs)) + " ms";
    return abandoned;
}

// Runs `whileClosed` at a moment when the processor has no editor, then opens a new one and waits
// for it. With `keepWindow` the empty window stays on screen and takes the new editor; otherwise a
// new window is made with the old title.
juce::String EditorHost::withEditorClosed (const std::function<void()>& whileClosed, bool keepWindow)
{
    const auto title = window != nullptr ? window->getName() : processor->getName();

    if (window != nullptr)
        window->clearContentComponent();

    if (! keepWindow)
        window.reset();

    // By now no window refers to the editor, with or without `keepWindow`.
    editor.reset();
    whileClosed();

    editor.reset (processor->createEditorIfNeeded());

    if (editor == nullptr)
        return "the processor made no editor when it was opened again";

    if (window != nullptr)
        window->setContentNonOwned (editor.get(), true);
    else
        window = std::make_unique<Window> (*editor, title);

    if (! pumpUntil ([this]
            { return editor->isShowing(); },
            10.0))
        return abandoned.isNotEmpty() ? abandoned : "the editor did not show within 10 s of opening again";

    return {};
}

juce::Component* EditorHost::mainWindow() const
{
    // Null before open(), after close() and while withEditorClosed() runs without keeping the
    // window.
    return window.get();
}

void EditorHost::close()
{
    // Comes first, while the editor and its window still exist.
    release();
    dropTarget.reset();

    if (window != nullptr)
        window->clearContentComponent();

    window.reset();
    editor.reset();
    qls::test::drainMessageLoop();

    if (audio != nullptr)
        audio->stop();

    // Only after the audio thread has stopped, because a processor must not release its resources
    // while a block is being processed.
    if (processor != nullptr)
        processor->releaseResources();
}

//==============================================================================
juce::String EditorHost::timeoutReason() const
{
    // The time counts from the host's construction, so opening the editor uses up part of it.
    return "the run's time-out of " + juce::String (options.timeoutSeconds) + " s passed";
}

// Turns the message loop until `done` holds, and returns false when the time is up or the run is
// abandoned. `done` is tested before the clock, so a condition that already holds succeeds even
// with zero seconds. It is called again on every turn and should be cheap, or be given a longer
// `pollMs`.
bool EditorHost::pumpUntil (const std::function<bool()>& done, double seconds, int pollMs)
{
    // The deadline of the run caps each wait: a 10 s wait begun 4 s before it ends after 4 s, and
    // the caller then finds the time-out in `abandoned`.
    const auto until = juce::jmin (nowMs() + seconds * 1000.0, deadlineMs);

    for (;;)
    {
        // The first reason is kept; a later one does not overwrite it.
        if (window != nullptr && window->closedByUser && abandoned.isEmpty())
            abandoned = "the window was closed";

        watchCapture();

        // An abandoned run no longer evaluates conditions, which lets nested steps unwind quickly
        // without checks of their own.
        if (abandoned.isEmpty() && done())
            return true;

        if (nowMs() > deadlineMs && abandoned.isEmpty())
            abandoned = timeoutReason();

        if (abandoned.isNotEmpty() || nowMs() > until)
            return false;

        // The condition never holds, so this delivers messages for `pollMs` and returns; a plain
        // sleep would freeze the editor.
        qls::test::runMessageLoopUntil ([]
            { return false; },
            pollMs);
    }
}

// Has no result: a caller that must know whether the run was abandoned meanwhile looks at
// `abandoned` itself.
void EditorHost::pumpFor (double seconds)
{
    pumpUntil ([]
        { return false; },
        seconds);
}

juce::Component* EditorHost::findShowing (const juce::String& name) const
{
    if (editor != nullptr)
        if (auto* found = findShowingIn (*editor, name))
            return found;

    auto& desktop = juce::Desktop::getInstance();

    // Pop-up menus and dialogs are desktop windows of their own, outside the editor. The host's
    // window is left out because its editor was searched first, which also gives the editor
    // priority for a repeated name.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* topLevel = desktop.getComponent (i); topLevel != window.get())
            if (auto* found = findShowingIn (*topLevel, name))
                return found;

    return nullptr;
}

// One look without waiting; null means "not now", and callers poll. The search covers everything
// on screen, one row of the results list, or the inside of a named component. A row takes
// precedence over a named scope.
juce::Component* EditorHost::findTarget (const EditorStep& step) const
{
    if (step.scopeRow < 0 && step.scope.isEmpty())
        return findShowing (step.name);

    juce::Component* scope = nullptr;

    if (step.scopeRow >= 0)
    {
        auto* qlsEditor = dynamic_cast<QlsEditor*> (editor.get());
        // Null unless the results panel is the current one, so a step that names a row waits until
        // that panel appears.
        auto* results = qlsEditor != nullptr ? dynamic_cast<ResultsView*> (qlsEditor->getMainUI().getPanel()) : nullptr;
        auto* model = results != nullptr ? results->getModel() : nullptr;

        if (model == nullptr || step.scopeRow >= model->getNumRows())
            return nullptr;

        scope = model->getRowComponent (step.scopeRow);

        // A row out of view is scrolled to, as a person would.
        if (scope == nullptr || ! scope->isShowing())
        {
            // The list has to lay out the row first, so this look fails and a later poll finds it.
            results->getListBox().scrollToEnsureRowIsOnscreen (step.scopeRow);
            return nullptr;
        }
    }
    else
    {
        scope = findShowing (step.scope);
    }

    // A step that gives a place but no name means the row or component itself.
    if (scope != nullptr && step.name.isEmpty())
        return scope;

    return scope != nullptr ? findShowingIn (*scope, step.name) : nullptr;
}

// Returns null and fills `error` on failure; on success `error` is left as it was.
juce::Component* EditorHost::waitForTarget (const EditorStep& step, double seconds, juce::String& error)
{
    juce::Component* found = nullptr;

    if (! pumpUntil ([&]
            { return (found = findTarget (step)) != nullptr; },
            seconds))
    {
        // Tells where the search looked, for instance " in row 2", and is empty for a search of
        // the whole screen.
        const auto where = step.scopeRow >= 0 ? " in row " + juce::String (step.scopeRow) : (step.scope.isNotEmpty() ? " in " + quoted (step.scope) : juce::String());
        error = abandoned.isNotEmpty() ? abandoned : "no component " + quoted (step.name) + where + " showed within " + juce::String (seconds) + " s";
    }

    return found;
}

juce::Component* EditorHost::waitForTargetInView (const EditorStep& step, juce::String& error)
{
    auto* found = waitForTarget (step, 5.0, error);

    if (found == nullptr)
        return nullptr;

    bringIntoView (*found);
    pumpFor (0.05);

    // Scrolling may delete or reuse components while messages are delivered, so the earlier
    // pointer is not used again and the target is looked up afresh.
    if (found = findTarget (step); found == nullptr)
        error = quoted (step.name) + " went away while it was scrolled into view";

    return found;
}

// Takes a bare name, so it looks everywhere findShowing() does, open menus included.
juce::Component* EditorHost::waitForShowing (const juce::String& name, double seconds, juce::String& error)
{
    juce::Component* found = nullptr;

    if (! pumpUntil ([&]
            { return (found = findShowing (name)) != nullptr; },
            seconds))
        error = abandoned.isNotEmpty() ? abandoned : "no component " + quoted (name) + " showed within " + juce::String (seconds) + " s";

    return found;
}

// Opens the file again on each call to see what was added since. With a start mark of 5000 bytes,
// a log of 6000 yields its last 1000, while one that has shrunk to 1200 is read whole. A log that
// cannot be opened yields nothing, so a wait for it goes on.
juce::String EditorHost::readNewLog() const
{
    juce::FileInputStream in (logFile);

    if (! in.openedOk())
        return {};

    // A log that was started afresh is new from its beginning.
    in.setPosition (logStart > in.getTotalLength() ? 0 : logStart);
    return in.readEntireStreamAsString();
}

//==============================================================================
juce::String EditorHost::runStep (const EditorStep& step)
{
    using Kind = EditorStep::Kind;
    // Filled by the waiting functions; still empty means they succeeded.
    juce::String error;

    switch (step.kind)
    {
        case Kind::click:
            return click (step);

        case Kind::choose:
            return choose (step.name);

        case Kind::drag:
            return drag (step);

        case Kind::waitSound:
            return waitSound (step);

        case Kind::waitText:
            return waitText (step);

        case Kind::reopen:
            return reopen (step.count);

        case Kind::press:
            return press (step);

        case Kind::release:
            return release();

        case Kind::hide:
            return hide (step.seconds);

        case Kind::setSwitch:
        {
            auto* found = waitForTarget (step, 5.0, error);
            // The cast of a null pointer is null too, so the missing component is reported first
            // and the wrong type after it.
            auto* button = dynamic_cast<juce::Button*> (found);

            if (found == nullptr)
                return error;

            if (button == nullptr)
                return quoted (step.name) + " is not a button";

            // A person looks at the switch first and clicks it only when it is the other way.
            const auto wanted = step.text == "on";

            if (button->getToggleState() == wanted)
            {
                note = quoted (step.name) + " was already " + step.text;
                return {};
            }

            if (auto problem = clickComponent (*button, step.name); problem.isNotEmpty())
                return problem;

            // Turns null if the button is deleted during the wait. That counts as success, since a
            // switch that closes its own panel can no longer show its state.
            const juce::Component::SafePointer<juce::Button> clicked (button);

            if (! pumpUntil ([&]
                    { return clicked == nullptr || clicked->getToggleState() == wanted; },
                    2.0))
                return quoted (step.name) + " did not turn " + step.text + " when clicked";

            return {};
        }

        case Kind::type:
            return type (step.name, step.text);

        case Kind::wait:
            // The returned pointer is not needed; an empty `error` says that the target showed.
            waitForTarget (step, step.seconds, error);

            // The first wait that sees the matches after a capture says how long they took.
            if (error.isEmpty() && captureEndedMs > 0.0)
                if (auto* qlsEditor = dynamic_cast<QlsEditor*> (editor.get()); qlsEditor != nullptr && qlsEditor->getMainUI().getPanelMode() == qls::PanelMode::matches)
                {
                    // A capture that ended at 4000 ms with this wait finishing at 5250 ms gives
                    // 1250 ms. The figure includes any steps that ran in between.
                    note = "the matches showed " + juce::String (juce::roundToInt (nowMs() - captureEndedMs)) + " ms after the capture ended (" + captureEndedAt + ")";
                    // Zero means no capture is waiting to be measured, so later waits stay silent
                    // until another one ends.
                    captureEndedMs = 0.0;
                }
            return error;

        case Kind::waitGone:
            // Succeeds at once when the target is not showing to begin with, so a script must
            // first wait for it to appear if that matters.
            if (! pumpUntil ([&]
                    { return findTarget (step) == nullptr; },
                    step.seconds))
                return abandoned.isNotEmpty() ? abandoned : quoted (step.name) + " still showed after " + juce::String (step.seconds) + " s";
            return {};

        case Kind::waitLog:
            // The log is read a few times a second, not on every turn of the loop.
            if (! pumpUntil ([&]
                    { return readNewLog().contains (step.name); },
                    step.seconds, 100))
                return abandoned.isNotEmpty() ? abandoned : logFile.getFullPathName() + " did not log " + quoted (step.name) + " within " + juce::String (step.seconds) + " s";
            return {};

        case Kind::pause:
            pumpFor (step.seconds);
            // The pause itself cannot fail; only a closed window or the run's time-out makes it a
            // failure.
            return abandoned;

        case Kind::resize:
            return resize (step.width, step.height);

        case Kind::transport:
            if (! audio->changeTransport (step.transport))
                return "the audio thread is not taking transport changes";

            // Queueing is not enough: the next step may depend on the transport, so this waits
            // until the audio thread has applied the change.
            if (! pumpUntil ([this]
                    { return audio->transportIsUpToDate(); },
                    5.0))
                return abandoned.isNotEmpty() ? abandoned : "the audio thread did not take the change within 5 s";
            return {};

        case Kind::screenshot:
            return screenshot (step.name, step.scale);

        case Kind::say:
            // run() handles these headings before it calls runStep(), so there is nothing to do
            // here.
            return {};
    }

    // Reached only by a kind that has no case above, which then fails the run instead of passing
    // unnoticed.
    return "an unknown step";
}
