#pragma once

#include <juce_core/juce_core.h>

/** Name/value pairs describing the host and the system, sent along with match requests.
    Any thread. */
class QlsAnalyticsPairs
{
public:
    void set (const juce::String& name, const juce::String& value);
    juce::StringPairArray snapshot() const;

private:
    juce::CriticalSection lock; // guards pairs; nothing is taken inside it
    juce::StringPairArray pairs { false };
};
