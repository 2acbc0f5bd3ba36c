#pragma once

#include "ScenarioPlayHead.h"

#include <vector>

//==============================================================================
/** One line of an editor host's steps file: what a person does to the editor (click, type, wait,
    resize), what the host's transport does, or a screenshot. */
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
        say
    };

    Kind kind = Kind::say;
    int lineNumber = 0;
    juce::String written; // the line as written: what the report shows (environment values stay out)
    juce::String name;    // the component, the screenshot's file name or the log text
    juce::String text;    // what to type or to say
    double seconds = 0.0; // the wait's limit or the pause
    int width = 0, height = 0;
    float scale = 1.0f;
    ScenarioPlayHead::Event transport;

    /** Reads a steps file. On failure returns false with the line and the reason in `error`. */
    static bool parse (const juce::String& text, std::vector<EditorStep>& steps, juce::String& error);
};
