#pragma once

#include "audio/PlaybackRequest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class QlsDecodedLoops;
class QlsPlayback;

//==============================================================================
/** Turns the newest preview request into a buffer ready for the audio thread: fetch from the
    sample store, decode, loop-length fix-up, stretch and transpose (changing the sample rate in
    the same pass when the file's differs from the host's), normalise, hand over. A newer request
    overtakes the one being served at every check. Started on the first request; stopped by
    QlsPlayback::shutDown.
*/
class QlsPlaybackProcessorThread : public juce::Thread
{
public:
    /** Message thread. */
    explicit QlsPlaybackProcessorThread (QlsPlayback& playback);
    ~QlsPlaybackProcessorThread() override;

    /** The steps from a file in the store to a buffer ready to play at `hostRate`: decode,
        loop-length fix-up, normalise, stretch and transpose (with the rate change folded in).
        `makeOutput` is given the channel count and length and returns the buffer to write, whose
        `loopStart` says where in the loop the stretch begins; `framesReady` follows the stretch
        as stretchLoopInto describes. `overtaken` is asked between the steps and before every
        decoded chunk, `shouldAbort` during the stretch; false when either answers true or a step
        fails. With `decodedLoops`, the decoded file is taken from there or kept there. Worker
        threads. */
    static bool prepare (const juce::File& file,
        const PlaybackRequest& request,
        double hostRate,
        bool normalise,
        const std::function<bool()>& overtaken,
        const std::function<bool()>& shouldAbort,
        const std::function<PreviewBuffer*(int channels, int length)>& makeOutput,
        const std::function<void (int)>& framesReady,
        QlsDecodedLoops* decodedLoops = nullptr);

    /** prepare into a new buffer, whole, beginning `loopStart` frames into the loop; none where
        prepare fails. Worker threads. */
    static std::unique_ptr<juce::AudioBuffer<float>> prepareBuffer (const juce::File& file,
        const PlaybackRequest& request,
        double hostRate,
        bool normalise,
        const std::function<bool()>& overtaken,
        const std::function<bool()>& shouldAbort,
        int loopStart = 0);

    /** Loop-length fix-up on a loop of `length` samples at `sampleRate`: the length to use,
        longer when the loop falls just short of a whole beat (logged either way). Any thread. */
    static int fixedLoopLength (const juce::String& loopId, int length, double sampleRate, double sourceBpm);

private:
    void run() override;
    void processItem (const PlaybackRequest& request);
    bool overtaken() const;

    QlsPlayback& playback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsPlaybackProcessorThread)
};
