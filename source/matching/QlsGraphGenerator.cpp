#include "QlsGraphGenerator.h"

#include "matching/MatchGraphGenerateJob.h"
#include "service/QlsMatchData.h"

std::vector<QlsAsyncJobHandle> QlsGraphGenerator::generateMatchWaveforms (QlsAsync& pool, const std::weak_ptr<QlsMatchData>& data)
{
    std::vector<QlsAsyncJobHandle> handles;
    const auto alive = data.lock();

    if (alive == nullptr)
        return handles;

    for (auto& owned : alive->matches)
    {
        auto* match = owned.get();

        // Graph state is only ever written on the message thread, so this test-and-set cannot
        // race: a match handed over twice gets one job.
        if (match->graphState != 0)
            continue;

        match->graphState = 1;

        auto getter = [weak = data, match]() -> std::shared_ptr<QlsMatch>
        {
            if (auto owner = weak.lock())
                return { owner, match };

            return nullptr;
        };

        auto* job = new MatchGraphGenerateJob (match->trackTitle + "match dataloader", juce::Colours::white, match->loopId, match->waveGraph, std::move (getter));
        handles.push_back (pool.addJob (job, "generateWaveform", true));
    }

    return handles;
}
