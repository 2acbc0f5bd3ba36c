/*
 * Downloads the sample files of a list's leading loops in a single pool job and, when given a
 * QlsDecodedLoops, decodes them as well. firstLoops copies what a download needs out of the
 * matches, and the job owns that copy, so it touches neither the list nor the QlsPreviewPrefetch
 * that started it. The destructor only signals the job, which may run on briefly, so the
 * QlsDecodedLoops must outlive the job and not just this object.
 */
#include "QlsPreviewPrefetch.h"

#include "audio/QlsDecodedLoops.h"
#include "audio/QlsSampleStore.h"
#include "service/QlsMatch.h"

#include <algorithm>

namespace
{
    class PrefetchJob final : public juce::ThreadPoolJob
    {
    public:
        PrefetchJob (std::vector<QlsPreviewPrefetch::Loop> toFetch, QlsDecodedLoops* decodeInto)
            : juce::ThreadPoolJob (QlsPreviewPrefetch::jobName),
              loops (std::move (toFetch)),
              decoded (decodeInto)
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

                auto file = sampleStoreFile (loop.loopId, loop.owned);

                if (! file.existsAsFile())
                    file = fetchSampleFile (loop.loopId, loop.owned, loop.audioUrl);

                // A download that left no file is passed over, and the next loop is still tried.
                if (decoded != nullptr && file.existsAsFile() && ! shouldExit())
                {
                    const SampleFileInUse reading (file);
                    decoded->get (file, [this]
                        { return shouldExit(); });
                }
            }

            return jobHasFinished;
        }

    private:
        const std::vector<QlsPreviewPrefetch::Loop> loops;
        QlsDecodedLoops* const decoded;
    };
}

QlsPreviewPrefetch::QlsPreviewPrefetch (QlsAsync& asyncPool, std::vector<Loop> loops, QlsDecodedLoops* decodedLoops)
    : pool (asyncPool)
{
    // With no loops no job is queued, which is why the destructor checks the handle first.
    if (! loops.empty())
        job = pool.addJob (new PrefetchJob (std::move (loops), decodedLoops), jobName, true);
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

        // Skipped rows still count towards the limit: with 5 rows, one of them lacking an address,
        // at most 4 loops come back and the sixth row is not drawn in.
        if (match == nullptr || match->loopId.isEmpty() || match->audioUrl.isEmpty())
            continue;

        // A loop shown twice (two keys of one loop, say) is fetched once.
        const auto seen = std::any_of (loops.begin(), loops.end(), [&match] (const Loop& loop)
            { return loop.loopId == match->loopId && loop.owned == match->owned; });

        // The same id with a different owned flag stays a separate entry, as the flag takes part
        // in choosing the store file.
        if (! seen)
            loops.push_back ({ match->loopId, match->owned, match->audioUrl });
    }

    return loops;
}
