#pragma once

#include <juce_core/juce_core.h>

namespace qls
{
    /** Replaces `target` with `content` so that no reader ever sees a half-written file: the
        bytes go to a new file in the same folder, readable and writable by the owner only, which
        is then renamed over the target. Returns false (and leaves the target alone) when any step
        fails. Any thread. */
    bool replaceFilePrivately (const juce::File& target, const juce::MemoryBlock& content);
}
