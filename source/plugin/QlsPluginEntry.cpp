#include "plugin/QlsProcessor.h"

// The plug-in wrappers' entry point (VST3 and LV2 both call it), alone in its file: a bundle that
// links its own entry point (the host tests' bundles) then leaves this one out of the library, and
// shares every other compiled file with the shipped bundles.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QlsProcessor();
}
