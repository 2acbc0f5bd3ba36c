#pragma once

#include "EditorAudioThread.h"
#include "EditorHostOptions.h"
#include "EditorStep.h"
#include "StepReport.h"

#include <functional>
#include <memory>
#include <optional>

class QlsProcessor;
class DropTargetProgram;

namespace qls::test
{
    class XTestPointer;
}

//==============================================================================
/** One plug-in instance with its editor in a real top-level window, driven by a script of steps
    as a person would drive it: clicks through the window's peer, typing into text fields, waits
    for what shows, resizing and screenshots, while an audio thread plays a clip through it under
    a transport the steps change.

    The steps run from the caller's stack, turning the message loop in short slices while they
    wait, so no step runs inside another message's callback. Message thread only.
*/
class EditorHost
{
public:
    enum ExitCode
    {
        allPassed = 0,
        stepFailed = 1,
        timedOut = 3,
        setUpFailed = 4
    };

    /** `clip` is what the audio thread plays in a loop, at `sampleRate`. */
    EditorHost (EditorHostOptions options, std::vector<EditorStep> steps, juce::AudioBuffer<float> clip, double sampleRate);
    ~EditorHost();

    /** Opens the editor, runs the steps, closes everything and writes the output; the process's
        exit code. */
    int run();

private:
    struct Window;

    juce::String open();
    void close();

    /** The editor's window as a component; null while there is none. */
    juce::Component* mainWindow() const;

    /** Runs one step; what went wrong, or nothing. What it measured goes to `note`. */
    juce::String runStep (const EditorStep& step);
    juce::String click (const EditorStep& step);
    juce::String clickComponent (juce::Component& target, const juce::String& label);
    juce::String type (const juce::String& name, const juce::String& text);
    juce::String resize (int width, int height);
    juce::String screenshot (const juce::String& name, float scale);

    // EditorHostChecks.cpp: menus, the drag-out, what the host hears and what the user sees.
    juce::String choose (const juce::String& itemText);
    juce::String drag (const EditorStep& step);
    juce::String waitSound (const EditorStep& step);
    juce::String waitText (const EditorStep& step);
    juce::String press (const EditorStep& step);
    juce::String release();

    /** Closes the editor and its window and opens them again, `times` times, as a host does when
        the user closes and reopens the plug-in's window; the audio and the work go on meanwhile. */
    juce::String reopen (int times);

    /** Measures the CPU time of the message thread and of the whole process over `seconds` with
        the editor shown and idle, then unmaps its window with X11 alone (JUCE is not told, as a
        DAW that hides its plug-in window while the view stays attached) and measures the same
        span hidden; then maps it again and waits until the editor works again; then measures
        the same span with the editor closed in its empty window, and with neither (the engine
        alone), and opens them again. */
    juce::String hide (double seconds);

    /** Closes the editor (and its window unless `keepWindow`), runs `whileClosed`, and opens
        them again. */
    juce::String withEditorClosed (const std::function<void()>& whileClosed, bool keepWindow = false);

    /** One line on what the editor shows now: the panel, its state, the notice, pop-ups, and
        where the host's transport is. */
    juce::String describeScreen() const;
    juce::String describeTransport() const;

    /** The text a component shows a person (a button's label, a field's text, a result row's
        title and labels); a password field's length only. */
    static juce::String visibleText (juce::Component& component);

    /** Scrolls every viewport around `component` so that it is in view, as a person would before
        clicking it. */
    static void bringIntoView (juce::Component& component);

    /** The screen area of the editor's window and every pop-up of ours (and the drop target while
        it runs), in display coordinates. */
    juce::Rectangle<int> screenArea() const;

    /** A picture of the screen area after step `number`; the file, or none. A pointer position
        (screen coordinates) is drawn as an arrow: the display's picture holds no cursor. */
    juce::File stepScreenshot (int number, const EditorStep& step, const juce::String& suffix = {}, std::optional<juce::Point<int>> pointer = {});

    /** The first visible, showing component called `name`, depth-first: in the editor, then in
        other windows of ours (pop-up menus and bubbles live in windows of their own). */
    juce::Component* findShowing (const juce::String& name) const;

    /** Like findShowing, within the step's scope ("in row N", "in NAME") when it has one. */
    juce::Component* findTarget (const EditorStep& step) const;

    /** Waits up to `seconds` for a showing component called `name`, as findShowing finds it. */
    juce::Component* waitForShowing (const juce::String& name, double seconds, juce::String& error);

    /** Waits up to `seconds` for the step's component, as findTarget finds it. */
    juce::Component* waitForTarget (const EditorStep& step, double seconds, juce::String& error);

    /** Waits up to 5 s for the step's component and scrolls it into view; nullptr (and `error`)
        when it did not show or went away while it was scrolled. */
    juce::Component* waitForTargetInView (const EditorStep& step, juce::String& error);

    /** Turns the message loop until `done` holds, for at most `seconds` and never past the run's
        deadline or a closed window (see `abandoned`); false when it gave up. */
    bool pumpUntil (const std::function<bool()>& done, double seconds, int pollMs = 10);
    void pumpFor (double seconds);
    juce::String timeoutReason() const;

    /** What the plug-in logged since the host started. */
    juce::String readNewLog() const;

    EditorHostOptions options;
    std::vector<EditorStep> steps;
    juce::AudioBuffer<float> clip;
    double sampleRate;

    double deadlineMs;        // the whole run's bound, on the hi-res millisecond counter
    juce::String abandoned;   // why every wait now gives up: the run's time-out or a closed window
    juce::int64 logStart = 0; // the log's size when the host started
    juce::File logFile;

    std::unique_ptr<QlsProcessor> processor;
    std::unique_ptr<EditorAudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<Window> window;

    juce::String note;                          // what the running step measured
    double runStartMs = 0.0;                    // when the first step started
    double lastPressMs = 0.0;                   // the last click's press, on the hi-res millisecond counter
    int lastPressBlock = 0;                     // the audio block that was next when it was pressed
    int screenCount = 0;                        // step pictures written
    int currentNumber = 0;                      // the running step's number (say lines are not counted)
    juce::Array<juce::File> picturesDuringStep; // pictures the running step took while it ran

    // The capture as the host sees it: when the recorder left its recording state, for the time
    // from the capture's end to the matches shown.
    void watchCapture();
    bool wasRecording = false;
    double captureEndedMs = 0.0; // 0: no capture ended since the matches last showed
    juce::String captureEndedAt; // the host's bar then
    std::unique_ptr<DropTargetProgram> dropTarget;
    std::unique_ptr<qls::test::XTestPointer> heldPointer; // a press that was not released yet
    StepReport report;

    JUCE_DECLARE_NON_COPYABLE (EditorHost)
};
