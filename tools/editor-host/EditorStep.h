#pragma once

#include "ScenarioPlayHead.h"

#include <vector>

//==============================================================================
/** One line of an editor host's steps file: what a person does to the editor (click, type, choose
    from a menu, drag out, wait, resize), what the host's transport does, what the host hears, or a
    screenshot. */
struct EditorStep
{
    enum class Kind
    {
        click,
        type,
        wait,
        waitGone,
        waitLog,
        pause,
        resize,
        transport,
        screenshot,
        say,
        choose,
        drag,
        waitSound,
        waitText,
        setSwitch,
        reopen,
        press,
        release,
        hide
    };

    Kind kind = Kind::say;
    int lineNumber = 0;
    juce::String written; // the line as written: what the report shows (environment values stay out)
    juce::String name;    // the component, the screenshot's file name, the log text or the menu item
    juce::String text;    // what to type, to say or to wait for
    juce::String scope;   // "in NAME": the component is looked for inside the first showing NAME
    int scopeRow = -1;    // "in row N": inside the result row of list row N (from 0)
    int count = 0;        // reopen: how many times
    double seconds = 0.0; // the wait's limit or the pause
    int width = 0, height = 0;
    float scale = 1.0f;
    float level = 0.001f; // wait-sound: the peak the plug-in must add to its input (-60 dBFS)
    ScenarioPlayHead::Event transport;

    /** Reads a steps file. On failure returns false with the line and the reason in `error`. */
    static bool parse (const juce::String& text, std::vector<EditorStep>& steps, juce::String& error);
};
