#include "QlsPreviewPrefetch.h"

#include "audio/QlsSampleStore.h"
#include "service/QlsMatch.h"

#include <algorithm>

namespace
{
    class PrefetchJob final : public juce::ThreadPoolJob
    {
    public:
        explicit PrefetchJob (std::vector<QlsPreviewPrefetch::Loop> toFetch)
            : juce::ThreadPoolJob (QlsPreviewPrefetch::jobName),
              loops (std::move (toFetch))
        {
        }

        JobStatus runJob() override
        {
            for (const auto& loop : loops)
            {
                // Checked before each request, so that none starts once the list has changed; a
                // download under way is cancelled by the request layer when the job is signalled.
                if (shouldExit())
                    break;

                if (! sampleStoreFile (loop.loopId, loop.owned).existsAsFile())
                    fetchSampleFile (loop.loopId, loop.owned, loop.audioUrl);
            }

            return jobHasFinished;
        }

    private:
        const std::vector<QlsPreviewPrefetch::Loop> loops;
    };
}

QlsPreviewPrefetch::QlsPreviewPrefetch (QlsAsync& asyncPool, std::vector<Loop> loops)
    : pool (asyncPool)
{
    if (! loops.empty())
        job = pool.addJob (new PrefetchJob (std::move (loops)), jobName, true);
}

QlsPreviewPrefetch::~QlsPreviewPrefetch()
{
    if (job.job != nullptr)
        pool.signalJob (job);
}

std::vector<QlsPreviewPrefetch::Loop> QlsPreviewPrefetch::firstLoops (const std::vector<std::unique_ptr<QlsMatch>>& matches, int rows)
{
    std::vector<Loop> loops;
    const auto count = juce::jmin ((int) matches.size(), rows);

    for (int row = 0; row < count; ++row)
    {
        const auto& match = matches[(size_t) row];

        if (match == nullptr || match->loopId.isEmpty() || match->audioUrl.isEmpty())
            continue;

        // A loop shown twice (two keys of one loop, say) is fetched once.
        const auto seen = std::any_of (loops.begin(), loops.end(), [&match] (const Loop& loop)
            { return loop.loopId == match->loopId && loop.owned == match->owned; });

        if (! seen)
            loops.push_back ({ match->loopId, match->owned, match->audioUrl });
    }

    return loops;
}
