#include "testing/QlsHostTestProcessor.h"

// The host tests' bundle makes its own processor; the library's entry point is then not linked.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QlsHostTestProcessor();
}
