/*
 * Synthesises the clip sample by sample from sines in the first channel, then copies it to the
 * others, so `channels` must be at least 1.
 */
#include "TestClip.h"

juce::AudioBuffer<float> makeTestClip (double sampleRate, double bpm, int channels, double seconds)
{
    const auto length = juce::roundToInt (seconds * sampleRate);
    juce::AudioBuffer<float> clip (channels, length);
    clip.clear();

    // A minor, F major, C major, G major: one chord per bar of four beats.
    static const double chords[4][3] = { { 220.00, 261.63, 329.63 },
        { 174.61, 220.00, 261.63 },
        { 130.81, 164.81, 196.00 },
        { 196.00, 246.94, 293.66 } };
    const auto samplesPerBeat = sampleRate * 60.0 / bpm;
    auto* left = clip.getWritePointer (0);

    for (int i = 0; i < length; ++i)
    {
        const auto beat = (double) i / samplesPerBeat;
        // The four chords repeat: beat 17 lies in bar 4, which wraps to chord 0.
        const auto bar = (int) (beat / 4.0) % 4;
        const auto t = (double) i / sampleRate;
        const auto sinceBeat = (beat - std::floor (beat)) * samplesPerBeat / sampleRate;

        double v = 0.0;
        for (auto f : chords[bar])
            v += 0.08 * std::sin (juce::MathConstants<double>::twoPi * f * t);

        // The bass is half the chord's first frequency, an octave below it.
        v += 0.15 * std::sin (juce::MathConstants<double>::twoPi * chords[bar][0] * 0.5 * t);
        // Time since the beat restarts at 0, so each kick starts at a zero crossing and then
        // decays. The amplitudes sum to at most 0.79, which leaves headroom below full scale.
        v += 0.4 * std::exp (-sinceBeat * 30.0) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * sinceBeat);
        left[i] = (float) v;
    }

    for (int ch = 1; ch < channels; ++ch)
        clip.copyFrom (ch, 0, clip, 0, 0, length);

    return clip;
}
