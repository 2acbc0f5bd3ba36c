#pragma once

#include <juce_core/juce_core.h>

/** What the editor host was asked to do, from its command line. */
struct EditorHostOptions
{
    juce::File steps;              // the script of steps to run
    juce::File screens;            // screenshots land here; empty: none can be taken
    juce::File stepScreens;        // a picture of the screen after every step; empty: none
    juce::File html;               // a page showing the steps with their pictures; empty: none
    juce::File dropTarget;         // the drop target program the drag steps drop onto
    juce::File home;               // empty: the user's own HOME
    juce::File input;              // empty: a generated clip
    juce::File output;             // empty: the output is not kept
    juce::String apiBase, webBase; // a local service; empty: the settings are left alone
    double sampleRate = 48000.0;
    int blockSize = 512;
    double timeoutSeconds = 120.0;
    double outputSeconds = 60.0;

    /** Parses argv; on failure returns false with the reason in `error`. */
    bool parse (const juce::StringArray& args, juce::String& error);

    static juce::String usage();
};
