#pragma once

// What the tests in a real DAW share: Ardour 7's Lua session tool, headless on its dummy backend,
// run in a home of the test's own with the plug-in bundle on its VST3 or LV2 path.

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qls::test::ardour
{
    constexpr int sampleRate = 48000;

    /** The two formats of the plug-in that Ardour loads. */
    enum class Format
    {
        vst3,
        lv2
    };

    /** "VST3" or "LV2": the plug-in type the session scripts ask Ardour for, and the wrapper type
        the plug-in writes into its log ("Wrapper Type:LV2"). */
    const char* formatName (Format format);

    /** How many samples late Ardour 7.3 may hand on the audio of a track against its transport
        in these sessions: one period of the dummy backend (1024 samples) and 16, on the way into
        the track, on the way out of it, both or neither, from one session to the next. A track
        whose only plug-ins are LV2 ones shows it on an idle machine (Ardour's own ACE Compressor,
        active or deactivated, too); with the VST3 bundle it shows in about half the sessions
        when both cores are busy, the render then starting with 16 samples from the end of the
        range's first period. The plug-in keeps to the position the host sends, so the tests
        measure the delays of their session from its audio and check the plug-in against them. */
    constexpr int hostAudioDelay = 1024 + 16;

    /** True under CI=true (any value but empty, 0 or false): missing parts fail there rather than
        skip. */
    bool runningInCi();

    /** A file of tests/integration/ardour. */
    juce::File script (const char* name);

    /** A bundle's real path: Ardour keys its plug-in index by the path it finds on VST3_PATH. */
    juce::File canonicalBundle (const char* path);

    struct ProcessRun
    {
        int exitCode = -1;
        juce::String output;
    };

    /** The "QLS-ARDOUR: key=value" lines a session script prints. */
    std::map<juce::String, juce::String> reports (const juce::String& output);
}

//==============================================================================
/** A temporary home with Ardour's user folders; fails under CI=true when Ardour is missing, and
    skips elsewhere. */
struct ArdourSession : ::testing::Test
{
    void SetUp() override;

    /** Puts the Lua DSP scripts and the export preset where Ardour looks for the user's. */
    void installScripts();

    /** Runs Ardour's VST3 scanner on `bundle` (luasession only reads the index it writes) and then
        clears the plug-in log of the scanner's instance, so that every line left afterwards
        comes from the session. */
    void scan (const juce::File& bundle);

    /** Makes `bundleToLoad` the plug-in of `format` that the sessions find: a VST3 bundle is
        scanned (see scan); an LV2 bundle needs no scan, Ardour finds it on LV2_PATH as a session
        starts. */
    void use (const juce::File& bundleToLoad, qls::test::ardour::Format format);

    /** Runs luasession with `arguments` (the script and its arguments, made for a fresh folder of
        each attempt) and `environment` added to Ardour's own. Ardour 7.3 corrupts its own heap
        now and then (about one run in five on a busy machine, with no plug-in at all too), and
        then dies at or after the export or the session's end: such a run proves nothing either
        way, so the session is built afresh, a few times at most. `attemptFolder` is the folder
        of the run returned. */
    qls::test::ardour::ProcessRun runSession (const std::function<juce::StringArray (const juce::File& folder)>& arguments,
        const juce::StringArray& environment,
        int limitSeconds,
        juce::File& attemptFolder);

    qls::test::TempHome home;
    juce::File bundle;
    qls::test::ardour::Format format = qls::test::ardour::Format::vst3;
};
