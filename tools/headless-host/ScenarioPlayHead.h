#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** A transport that moves on as blocks are processed: tempo, meter, position in quarter notes and
    the playing flag, changed over time by scenario events.

    All calls come from the host's processing loop, one block after another.
*/
class ScenarioPlayHead : public juce::AudioPlayHead
{
public:
    struct Event
    {
        double atSeconds = 0.0;
        juce::Optional<double> bpm;
        juce::Optional<juce::AudioPlayHead::TimeSignature> signature;
        juce::Optional<bool> playing;
        juce::Optional<double> ppq;
    };

    ScenarioPlayHead (double sampleRate, double bpm, juce::AudioPlayHead::TimeSignature signature, double startPpq, bool playing);

    /** Reads "<seconds> bpm=X sig=N/D playing=0|1 ppq=P" lines; '#' starts a comment. */
    static bool parseScenario (const juce::String& text, std::vector<Event>& events, juce::String& error);

    void setEvents (std::vector<Event> newEvents);

    /** Applies the events due at the current time. Call before each block. */
    void beginBlock();

    /** Moves the transport on by the block's length. Call after each block. */
    void endBlock (int numSamples);

    juce::Optional<PositionInfo> getPosition() const override;

    double getPpq() const noexcept { return ppq; }

private:
    double sampleRate, bpm;
    juce::AudioPlayHead::TimeSignature signature;
    double ppq;
    bool playing;
    juce::int64 samplePosition = 0; // samples the transport has played
    juce::int64 hostTime = 0;       // samples processed, playing or not
    std::vector<Event> events;
    size_t nextEvent = 0;
};
