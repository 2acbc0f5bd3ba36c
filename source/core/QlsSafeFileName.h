#pragma once

#include <juce_core/juce_core.h>

namespace qls
{
    /** Text from the service (a loop id, a track title) reduced to one file-name component that
        always stays inside the folder it is joined to: path separators, control characters and
        the characters file systems reserve become "_", leading dots and trailing dots and spaces
        go, and an empty result becomes "_". Ordinary names ("loop-1234", "Velvet Keys") come
        through unchanged. At most 120 characters. Any thread. */
    juce::String safeFileName (const juce::String& text);
}
