#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Where the preview's current buffer is; the value tells which thread owns the buffer. */
enum class PlaybackState : int
{
    idle = 0,    ///< nothing to play; the audio thread may take a waiting buffer
    playing = 1, ///< the audio thread mixes the current buffer
    stopped = 2, ///< the audio thread let go of the current buffer; the timer frees it
    ended = 3    ///< played to its end while the host was stopped; the timer frees it
};

//==============================================================================
/** One preview asked for by a result row, or a stop. */
struct PlaybackRequest
{
    juce::String loopId;
    juce::String audioUrl;
    double sourceBpm = -1.0;
    bool owned = false;
    double targetBpm = -1.0;
    double semitones = 0.0;
    bool stop = false;

    static PlaybackRequest makeStop()
    {
        PlaybackRequest r;
        r.stop = true;
        return r;
    }
};
