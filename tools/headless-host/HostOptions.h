#pragma once

#include <juce_core/juce_core.h>

/** What the headless host was asked to do, from its command line. */
struct HostOptions
{
    juce::File plugin;
    juce::File input; // empty: a generated clip
    juce::File output;
    juce::File scenario; // empty: the transport as the flags give it
    juce::File log;      // the plug-in's log, whose new lines are printed at the end
    double sampleRate = 48000.0;
    int blockSize = 512;
    int inputChannels = 2;
    int instances = 1;
    double seconds = 8.0; // length of the generated clip
    double bpm = 120.0;
    int sigNumerator = 4;
    int sigDenominator = 4;
    double startPpq = 0.0;
    bool playing = true;
    bool noPlayHead = false;
    bool offline = false;

    /** Parses argv; on failure returns false with the reason in `error`. */
    bool parse (const juce::StringArray& args, juce::String& error);

    static juce::String usage();
};
