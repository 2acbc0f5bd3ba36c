#include "core/QlsProcessor.h"

// The plug-in wrapper's entry point, alone in its file: a bundle that links its own entry point
// (the host tests' bundle) then leaves this one out of the library, and shares every other
// compiled file with the shipped bundle.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QlsProcessor();
}
