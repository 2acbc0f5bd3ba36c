#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Reads a WAV file whole; false when it cannot be read. Any thread. */
bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate);

/** Reads a WAV file whole; an empty buffer when it cannot be read. Any thread. */
juce::AudioBuffer<float> readWavFile (const juce::File& file);

/** Writes 32-bit float samples, so that the file holds exactly what the plug-in put out, through a
    temporary file that replaces `file` when complete. Any thread. */
bool writeFloatWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
