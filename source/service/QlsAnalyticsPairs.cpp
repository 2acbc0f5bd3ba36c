/*
 * Guards a set of name/value pairs with one lock, so readers get their own copy.
 */
#include "QlsAnalyticsPairs.h"

void QlsAnalyticsPairs::set (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock sl (lock);
    pairs.set (name, value);
}

juce::StringPairArray QlsAnalyticsPairs::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return pairs;
}
