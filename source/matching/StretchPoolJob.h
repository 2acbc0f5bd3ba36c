#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/** Prepares one drag-out file on the job pool: fetches the loop's full-quality audio, decodes
    it, stretches it to the target tempo and rate with the transposition, and writes the WAV.

    It holds copies of everything it needs, so a match list replaced meanwhile does not affect
    it. It stops at its checks, inside the decoder and inside the stretcher when the pool asks it
    to exit; a stopped job never calls its completion. The pool owns and deletes it.
*/
class StretchPoolJob : public juce::ThreadPoolJob
{
public:
    /** Called on the message thread with the target file and whether it is ready. */
    using Completion = std::function<void (const juce::File&, bool)>;

    struct Params
    {
        juce::String loopId;
        juce::String audioUrl;
        juce::String targetFile; // full path of the WAV to produce
        double sourceBpm = 0.0;  // the loop's own tempo
        bool owned = true;       // chooses the full-quality file in the sample store
        double semitones = 0.0;  // a whole number
        double targetBpm = 0.0;  // tempo of the file
        double targetRate = 0.0; // sample rate of the file; the loop's own when not positive
        Completion completion;

        /** Prepared before anyone asked for it (ahead of a likely drag): a failed download shows
            no alert, since the user did nothing; a drag that meets the failure tries again with
            a job of its own, which reports it. */
        bool ahead = false;

        /** Posted to the message thread when the job is deleted, however it ended (finished,
            failed, stopped, or taken from the queue before it ran), after any completion it
            posted. Lets an owner know when nothing works on the target file any more. */
        std::function<void()> ended;
    };

    /** Any thread. */
    explicit StretchPoolJob (Params params);

    /** Posts `ended` when given. Whichever thread deletes the job. */
    ~StretchPoolJob() override;

    /** Pool thread. Always reports a finished job. */
    JobStatus runJob() override;

    /** Posts the completion with the target file and ok to the message thread; it runs even when
        this job has been deleted by then. Any thread. */
    void doCallback (bool ok);

    const Params& getParams() const noexcept { return params; }

    static constexpr const char* missingTitle = "File Missing";
    static constexpr const char* missingMessage = "Could not load sample from server.\nPlease contact support and provide the log file if this persists.";

private:
    void log (const juce::String& text) const;

    const Params params;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StretchPoolJob)
};
