// QlsEditorHost: opens the plug-in's editor in a real window and drives it from a script of steps,
// as a person would, with screenshots, while a clip plays through the plug-in in real time.

#include "../headless-host/WavFiles.h"
#include "EditorHost.h"
#include "TestClip.h"
#include "X11Errors.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
    void complain (const juce::String& text) { std::cerr << "QlsEditorHost: " << text << std::endl; }

    /** Ends the process when the run outlives its time-out by a margin: a step's own waits honour
        the time-out, but a callback that never returns (a dead-locked plug-in) would not. */
    class Watchdog : private juce::Thread
    {
    public:
        explicit Watchdog (double seconds)
            : juce::Thread ("watchdog"),
              limitMs (juce::roundToInt (seconds * 1000.0))
        {
            startThread();
        }

        ~Watchdog() override
        {
            signalThreadShouldExit();
            notify();
            stopThread (1000);
        }

    private:
        void run() override
        {
            if (wait (limitMs) || threadShouldExit())
                return;

            std::fprintf (stderr, "QlsEditorHost: the run did not end within its time-out; stopping it\n");
            std::fflush (stdout);
            std::_Exit (EditorHost::timedOut);
        }

        const int limitMs;
    };

    /** Moves HOME (and the XDG folders, which JUCE prefers when set) so that the plug-in's
        settings, credentials and log land there and the user's own stay untouched. */
    bool moveHome (const juce::File& home)
    {
        if (! home.createDirectory())
            return false;

        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        return true;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    EditorHostOptions options;
    juce::String error;

    if (args.contains ("--help") || ! options.parse (args, error))
    {
        if (error.isNotEmpty())
            complain (error);
        std::cerr << EditorHostOptions::usage();
        return args.contains ("--help") ? 0 : 2;
    }

    std::vector<EditorStep> steps;

    if (! options.steps.existsAsFile())
        error = "cannot read the steps file " + options.steps.getFullPathName();
    else
        EditorStep::parse (options.steps.loadFileAsString(), steps, error);

    if (error.isNotEmpty())
    {
        complain (error);
        return 2;
    }

    // Before anything reads a folder.
    if (options.home != juce::File() && ! moveHome (options.home))
    {
        complain ("cannot create the home folder " + options.home.getFullPathName());
        return EditorHost::setUpFailed;
    }

    juce::AudioBuffer<float> clip;
    auto sampleRate = options.sampleRate;

    if (options.input != juce::File())
    {
        if (! readWavFile (options.input, clip, sampleRate))
        {
            complain ("cannot read the input WAV " + options.input.getFullPathName());
            return EditorHost::setUpFailed;
        }
    }
    else
    {
        clip = makeTestClip (sampleRate, 120.0, 2, 8.0);
    }

    const Watchdog watchdog (options.timeoutSeconds + 30.0);
    tolerateX11Errors();
    const juce::ScopedJuceInitialiser_GUI juce;
    return EditorHost (options, std::move (steps), std::move (clip), sampleRate).run();
}
