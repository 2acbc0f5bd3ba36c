#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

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

//==============================================================================
/** A preview's audio on its way to the audio thread or playing there. The worker may hand it over
    while the stretch is still writing it: `ready` counts the frames from index 0 that hold their
    final audio (stored with release once they are written, read with acquire), and the audio
    thread plays nothing beyond it. Frame 0 is `loopStart` frames into the loop, where playback
    was due to begin; the rest follows round the loop.
*/
struct PreviewBuffer
{
    PreviewBuffer() = default;

    /** A buffer complete from the start, at the loop's beginning. */
    explicit PreviewBuffer (juce::AudioBuffer<float>&& complete)
        : audio (std::move (complete)),
          ready (audio.getNumSamples())
    {
    }

    bool isComplete() const noexcept { return ready.load (std::memory_order_acquire) >= audio.getNumSamples(); }

    juce::AudioBuffer<float> audio;
    std::atomic<int> ready { 0 };
    int loopStart = 0;
};
