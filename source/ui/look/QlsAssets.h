#pragma once

#include <juce_core/juce_core.h>

namespace qls::assets
{
    /** The bytes of an embedded file by its file name ("menu-start.svg"); empty when there is no
        such file. Any thread. */
    juce::MemoryBlock get (const juce::String& fileName);

    /** An embedded text file (an SVG) as a string. Any thread. */
    juce::String text (const juce::String& fileName);
}
