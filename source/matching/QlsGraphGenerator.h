#pragma once

#include "service/QlsAsync.h"

#include <memory>
#include <vector>

struct QlsMatchData;

//==============================================================================
/** Starts the waveform overviews of a match result or a page. */
class QlsGraphGenerator
{
public:
    /** One MatchGraphGenerateJob on the pool for every match of data that has no graph yet (graph
        state 0, which becomes 1). The jobs hold the data only weakly. Returns their handles, for
        cancelling; empty when data is gone. Message thread. */
    static std::vector<QlsAsyncJobHandle> generateMatchWaveforms (QlsAsync& pool, const std::weak_ptr<QlsMatchData>& data);
};
