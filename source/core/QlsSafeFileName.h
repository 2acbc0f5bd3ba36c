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

    /** safeFileName made one-to-one, for names that must tell texts apart (a loop's cached file, a
        loop's folder of drag-out files): a text that is already safe keeps its name, so files
        named that way before stay valid; any other gets its reduced form followed by "~" and
        the first 12 hex digits of the SHA-256 of its UTF-8 bytes, so "a/b" and "a_b", or texts
        that differ only in what the reduction removes, never share a name. At most 120
        characters. Any thread. */
    juce::String uniqueSafeFileName (const juce::String& text);
}
