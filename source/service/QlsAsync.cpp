#include "QlsAsync.h"

QlsAsync::QlsAsync() = default;

QlsAsync::~QlsAsync()
{
    const auto remaining = pool.getNamesOfAllJobs (false);

    if (! remaining.isEmpty())
    {
        juce::Logger::writeToLog (juce::String (remaining.size()) + " jobs STILL running at cold shutdown.");

        for (const auto& name : remaining)
            juce::Logger::writeToLog ("Job: " + name);
    }

    // The pool's own destructor then removes what is left (5000 ms) and stops its threads.
}

QlsAsyncJobHandle QlsAsync::addJob (const juce::String& name, std::function<void()> work)
{
    return addJob (new LambdaJobWrapper (std::move (work)), name, true);
}

QlsAsyncJobHandle QlsAsync::addJob (const juce::String& name, std::function<bool()> work, std::function<void (bool)> followup)
{
    return addJob (new LambdaJobWithFollowupWrapper (std::move (work), std::move (followup)), name, true);
}

QlsAsyncJobHandle QlsAsync::addJob (juce::ThreadPoolJob* job, const juce::String& name, bool deleteWhenFinished)
{
    std::unique_ptr<juce::ThreadPoolJob> owned (job);

    if (shuttingDown.load() || owned == nullptr)
        return { "Empty Task", nullptr };

    // With as many jobs as threads the new one waits too; the log only calls it full beyond that.
    if (pool.getNumJobs() > numThreads)
        juce::Logger::writeToLog ("Pool full, async task queued: " + name);
    else
        juce::Logger::writeToLog ("Async task added: " + name);

    owned->setJobName (name);
    pool.addJob (owned.release(), deleteWhenFinished);
    return { name, job };
}

bool QlsAsync::cancelJob (const QlsAsyncJobHandle& handle)
{
    if (handle.job == nullptr)
        return true;

    // A waiting job leaves the queue at once (deleted if the pool owns it); a running one is
    // signalled and waited for; a finished one is no longer in the pool and nothing happens.
    if (! pool.removeJob (handle.job, true, cancelTimeoutMs))
    {
        juce::Logger::writeToLog ("Could not stop task in time: " + handle.name);
        return false;
    }

    juce::Logger::writeToLog ("Cancelled Task " + handle.name);
    return true;
}

void QlsAsync::shutdown()
{
    shuttingDown = true;

    if (pool.removeAllJobs (true, shutdownTimeoutMs))
        return;

    logJobNames ("Job Running / Queued after shutdown timer ");
    pool.removeAllJobs (true, shutdownGraceMs);
}

void QlsAsync::logJobNames (const juce::String& prefix) const
{
    for (const auto& name : pool.getNamesOfAllJobs (false))
        juce::Logger::writeToLog (prefix + name);
}
