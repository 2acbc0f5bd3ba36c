/*
 * Applies one change to every listed entry of a loop by walking up to three match lists in turn,
 * skipping a list already visited.
 */
#include "QlsLoopEntries.h"

#include "matching/QlsInstance.h"

namespace
{
    void forEachEntryOf (QlsMatchData* data, const juce::String& loopId, const std::function<void (QlsMatch&)>& change)
    {
        if (data == nullptr)
            return;

        for (auto& match : data->matches)
            if (match != nullptr && match->loopId == loopId)
                change (*match);
    }
}

void qls::forEachLoopEntry (QlsInstance& context,
    const juce::String& loopId,
    const std::function<void (QlsMatch&)>& change,
    const std::shared_ptr<QlsMatchData>& alsoIn)
{
    // A shared reference is taken under each owner's lock; the stores themselves are plain, as
    // only the message thread writes these display flags.
    std::shared_ptr<QlsMatchData> page;
    {
        // The lock covers only the copy of the pointer; change runs after it is released.
        auto& favourites = context.favourites();
        const juce::ScopedLock sl (favourites.getStateLock());
        page = favourites.getPage();
    }
    forEachEntryOf (page.get(), loopId, change);

    auto& matcher = context.matcher();
    // In any other state the results count as absent, and forEachEntryOf ignores a null list.
    const auto results = matcher.getState() == MatchState::resultsReady ? matcher.getCurrentData() : nullptr;
    if (results != page)
        forEachEntryOf (results.get(), loopId, change);

    if (alsoIn != page && alsoIn != results)
        forEachEntryOf (alsoIn.get(), loopId, change);
}
