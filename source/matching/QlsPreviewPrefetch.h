#pragma once

#include "service/QlsAsync.h"

#include <atomic>
#include <vector>

class QlsDecodedLoops;
struct QlsMatch;

//==============================================================================
/** Fetches the loops of a results list's first rows into the sample store in the background, so
    that a click on one of them rarely waits for the network: the preview then starts from the
    store.

    One pool job per list fetches the loops one after another, each as its preview would (the same
    id, file kind and address), and skips those already stored; it can decode them ahead too, so
    that the click only stretches. It stays small beside the work a
    user waits for: one download at a time, and only the rows that show when the list appears.
    Dropping the object (the list changed) stops it at once without waiting: no request starts
    after that, a download under way is cancelled, and the store keeps only complete files.
*/
class QlsPreviewPrefetch
{
public:
    struct Loop
    {
        juce::String loopId;
        bool owned = false;
        juce::String audioUrl;
    };

    /** Starts fetching `loops` in order on `pool`, and with `decodedLoops`, decoding each into
        it once stored. Message thread. */
    QlsPreviewPrefetch (QlsAsync& pool, std::vector<Loop> loops, QlsDecodedLoops* decodedLoops = nullptr);

    /** Stops the fetching and returns at once. Message thread. */
    ~QlsPreviewPrefetch();

    /** The loops of a list's first `rows` rows, in its order, each once. */
    static std::vector<Loop> firstLoops (const std::vector<std::unique_ptr<QlsMatch>>& matches, int rows);

    /** A screenful of rows in the results panel. */
    static constexpr int rowsAhead = 5;
    static constexpr const char* jobName = "Prefetch previews";

private:
    QlsAsync& pool;
    QlsAsyncJobHandle job;

    JUCE_DECLARE_NON_COPYABLE (QlsPreviewPrefetch)
};
