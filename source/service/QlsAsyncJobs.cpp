#include "QlsAsyncJobs.h"

#include <juce_events/juce_events.h>

LambdaJobWrapper::LambdaJobWrapper (std::function<void()> w)
    : juce::ThreadPoolJob ("lambda"),
      work (std::move (w))
{
}

juce::ThreadPoolJob::JobStatus LambdaJobWrapper::runJob()
{
    if (work)
        work();

    return jobHasFinished;
}

//==============================================================================
LambdaJobWithFollowupWrapper::LambdaJobWithFollowupWrapper (std::function<bool()> w, std::function<void (bool)> f)
    : juce::ThreadPoolJob ("lambda"),
      work (std::move (w)),
      followup (std::move (f))
{
}

juce::ThreadPoolJob::JobStatus LambdaJobWithFollowupWrapper::runJob()
{
    const bool value = work ? work() : false;
    result = value;
    done = true;

    // The follow-up is moved into the message: it runs once, after the work, on the message
    // thread, whether or not this job still exists then.
    juce::MessageManager::callAsync ([f = std::move (followup), value]
        {
            if (f)
                f (value); });

    return jobHasFinished;
}
