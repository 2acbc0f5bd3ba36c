#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/** A pool job that runs one function. The pool deletes it when it has finished. */
class LambdaJobWrapper : public juce::ThreadPoolJob
{
public:
    explicit LambdaJobWrapper (std::function<void()> work);

    /** Pool thread. */
    JobStatus runJob() override;

private:
    std::function<void()> work;
};

//==============================================================================
/** A pool job whose work returns a bool that a follow-up receives on the message thread.

    The pool owns and deletes the job like any other; the follow-up travels on its own, as a
    message holding the function and the value, so the job object is never deleted from the
    message thread while the pool thread is still finishing its bookkeeping on it, and a job
    cancelled before it ran is freed with the queue.
*/
class LambdaJobWithFollowupWrapper : public juce::ThreadPoolJob
{
public:
    LambdaJobWithFollowupWrapper (std::function<bool()> work, std::function<void (bool)> followup);

    /** Pool thread: runs the work, stores its value and posts the follow-up. */
    JobStatus runJob() override;

    bool isDone() const noexcept { return done.load(); }
    bool getResult() const noexcept { return result.load(); }

private:
    std::function<bool()> work;
    std::function<void (bool)> followup;
    std::atomic<bool> result { false };
    std::atomic<bool> done { false };
};
