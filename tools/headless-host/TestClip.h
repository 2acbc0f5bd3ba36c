#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A short musical clip for trying the plug-in without a recording: a minor-key chord progression
    with bass and a kick on the beats, in time with `bpm`. Deterministic. */
juce::AudioBuffer<float> makeTestClip (double sampleRate, double bpm, int channels, double seconds);
