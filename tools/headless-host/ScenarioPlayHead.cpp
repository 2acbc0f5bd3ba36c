/*
 * Simulates a host transport whose tempo, meter, position and playing flag change at set times.
 * parseScenario turns text into events in time order, setEvents installs them, and then each block
 * is wrapped in beginBlock, which applies the due events, and endBlock, which moves the clocks on.
 * Two clocks run side by side: hostTime counts every processed sample and decides when events are
 * due, while ppq and samplePosition move only when the transport plays. getPosition builds its
 * answer from that state.
 */
#include "ScenarioPlayHead.h"

ScenarioPlayHead::ScenarioPlayHead (double rate, double tempo, juce::AudioPlayHead::TimeSignature sig, double startPpq, bool isPlaying)
    : sampleRate (rate),
      bpm (tempo),
      signature (sig),
      ppq (startPpq),
      playing (isPlaying)
{
    // Quarter notes to samples at the starting tempo: ppq 8 at 120 bpm and 48000 Hz is 4 s, or
    // 192000 samples.
    samplePosition = juce::roundToInt (ppq * 60.0 / bpm * sampleRate);
}

bool ScenarioPlayHead::parseScenario (const juce::String& text, std::vector<Event>& result, juce::String& error)
{
    auto lines = juce::StringArray::fromLines (text);
    int lineNumber = 0;

    for (auto line : lines)
    {
        // Blank and comment lines are counted too, so the number in an error matches the text
        // file.
        ++lineNumber;
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();

        if (line.isEmpty())
            continue;

        auto tokens = juce::StringArray::fromTokens (line, " \t", "");
        tokens.removeEmptyStrings();

        Event event;
        event.atSeconds = tokens[0].getDoubleValue();

        // Allowing only digits and dots refuses signs, exponents and words, which getDoubleValue
        // alone would partly accept or read as 0.
        if (! tokens[0].containsOnly ("0123456789.") || event.atSeconds < 0.0)
        {
            error = "scenario line " + juce::String (lineNumber) + ": expected a time in seconds";
            return false;
        }

        for (int i = 1; i < tokens.size(); ++i)
        {
            const auto key = tokens[i].upToFirstOccurrenceOf ("=", false, false);
            const auto value = tokens[i].fromFirstOccurrenceOf ("=", false, false);

            // A known key with a bad value, such as "bpm=0" or "sig=4", fails its test here and
            // falls through to the error at the end.
            if (key == "bpm" && value.getDoubleValue() > 0.0)
                event.bpm = value.getDoubleValue();
            else if (key == "sig" && value.containsChar ('/'))
                event.signature = juce::AudioPlayHead::TimeSignature { value.upToFirstOccurrenceOf ("/", false, false).getIntValue(),
                    value.fromFirstOccurrenceOf ("/", false, false).getIntValue() };
            else if (key == "playing")
                event.playing = value.getIntValue() != 0;
            else if (key == "ppq")
                event.ppq = value.getDoubleValue();
            else
            {
                error = "scenario line " + juce::String (lineNumber) + ": cannot read " + tokens[i];
                return false;
            }
        }

        result.push_back (event);
    }

    // The stable sort keeps lines with the same time in file order, so the later line wins when
    // both set the same thing.
    std::stable_sort (result.begin(), result.end(), [] (const Event& a, const Event& b)
        { return a.atSeconds < b.atSeconds; });
    return true;
}

// Events must be in time order, as parseScenario leaves them, because beginBlock stops at the
// first one not yet due. The host clock is not rewound, so events whose time has passed apply at
// the next block.
void ScenarioPlayHead::setEvents (std::vector<Event> newEvents)
{
    events = std::move (newEvents);
    nextEvent = 0;
}

void ScenarioPlayHead::beginBlock()
{
    const auto now = (double) hostTime / sampleRate;

    // Events take effect on block starts: with 512-sample blocks at 48000 Hz, one at 1.0 s applies
    // at sample 48128, the first start not before it.
    while (nextEvent < events.size() && events[nextEvent].atSeconds <= now)
    {
        const auto& e = events[nextEvent++];

        if (e.bpm)
            bpm = *e.bpm;
        if (e.signature)
            signature = *e.signature;
        if (e.playing)
            playing = *e.playing;
        if (e.ppq)
        {
            // The tempo was updated above, so an event with both bpm and ppq converts the position
            // at the new tempo.
            ppq = *e.ppq;
            samplePosition = juce::roundToInt (ppq * 60.0 / bpm * sampleRate);
        }
    }
}

void ScenarioPlayHead::endBlock (int numSamples)
{
    // Moves on even when stopped; otherwise a "playing=1" event could never become due after a
    // stop.
    hostTime += numSamples;

    if (playing)
    {
        // 512 samples at 48000 Hz and 120 bpm add about 0.0213 quarter notes.
        ppq += (double) numSamples / sampleRate * bpm / 60.0;
        samplePosition += numSamples;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScenarioPlayHead::getPosition() const
{
    PositionInfo info;
    // Bar length in quarter notes: 3 for both 3/4 and 6/8. At ppq 7.5 the last bar start is then
    // 6.
    const auto quartersPerBar = signature.numerator * 4.0 / signature.denominator;

    info.setBpm (bpm);
    info.setTimeSignature (signature);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / quartersPerBar) * quartersPerBar);
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / sampleRate);
    info.setIsPlaying (playing);
    return info;
}
