#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class QlsInstance;
struct QlsMatch;
struct QlsMatchData;

namespace qls
{
    /** Calls change on every entry of a loop shown anywhere in the instance: the matcher's
        published results and the loaded favourites page, each under its owner's lock. A loop may
        be listed more than once, and a flag set on one entry only (purchase pending, owned,
        favourite) would show the loop in two states at once. `alsoIn`, when given, is a list shown
        besides those two (a drag-out history page); each list is visited once. Message thread. */
    void forEachLoopEntry (QlsInstance& context,
        const juce::String& loopId,
        const std::function<void (QlsMatch&)>& change,
        const std::shared_ptr<QlsMatchData>& alsoIn = nullptr);
}
