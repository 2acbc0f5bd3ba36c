#pragma once

#include "EditorAudioThread.h"
#include "EditorHostOptions.h"
#include "EditorStep.h"

#include <functional>
#include <memory>

class QlsProcessor;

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

    /** Runs one step; what went wrong, or nothing. */
    juce::String runStep (const EditorStep& step);
    juce::String click (const juce::String& name);
    juce::String type (const juce::String& name, const juce::String& text);
    juce::String resize (int width, int height);
    juce::String screenshot (const juce::String& name, float scale);

    /** The first visible, showing component called `name`, depth-first: in the editor, then in
        other windows of ours (pop-up menus and bubbles live in windows of their own). */
    juce::Component* findShowing (const juce::String& name) const;

    /** Waits up to `seconds` for a showing component called `name`, as findShowing finds it. */
    juce::Component* waitForShowing (const juce::String& name, double seconds, juce::String& error);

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

    JUCE_DECLARE_NON_COPYABLE (EditorHost)
};
