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

    // Queued and registered in one step: a job made later at this address, after this one has
    // finished, can only be registered after it, with a later serial.
    const juce::ScopedLock sl (registryLock);
    pool.addJob (owned.release(), deleteWhenFinished);
    const auto serial = ++lastSerial;
    serials[job] = serial;
    forgetFinishedJobs();
    return { name, job, serial };
}

bool QlsAsync::namesCurrentJob (const QlsAsyncJobHandle& handle) const
{
    const auto found = serials.find (handle.job);
    return found != serials.end() && found->second == handle.serial && pool.contains (handle.job);
}

void QlsAsync::forgetFinishedJobs()
{
    // Only the addresses of jobs still in the pool matter; the map is swept when it has grown
    // well beyond them, so a sweep's cost is spread over many additions.
    if (serials.size() <= (size_t) (4 * pool.getNumJobs() + 64))
        return;

    for (auto entry = serials.begin(); entry != serials.end();)
        entry = pool.contains (entry->first) ? std::next (entry) : serials.erase (entry);
}

bool QlsAsync::holds (const QlsAsyncJobHandle& handle) const
{
    if (handle.job == nullptr)
        return false;

    const juce::ScopedLock sl (registryLock);
    return namesCurrentJob (handle);
}

bool QlsAsync::cancelJob (const QlsAsyncJobHandle& handle)
{
    if (handle.job == nullptr)
        return true;

    signalJob (handle);

    // A running job is waited for; every look asks again whether the job at the address is still
    // this handle's.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) cancelTimeoutMs;

    while (holds (handle))
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            juce::Logger::writeToLog ("Could not stop task in time: " + handle.name);
            return false;
        }

        pool.waitForJobToFinish (handle.job, 2);
    }

    juce::Logger::writeToLog ("Cancelled Task " + handle.name);
    return true;
}

void QlsAsync::signalJob (const QlsAsyncJobHandle& handle)
{
    if (handle.job == nullptr)
        return;

    // A waiting job leaves the queue at once (deleted if the pool owns it); a running one is
    // signalled. Both only while the address still holds this handle's job: no job can be added
    // while the registry lock is held, so none can take the address in between.
    const juce::ScopedLock sl (registryLock);

    if (namesCurrentJob (handle))
        pool.removeJob (handle.job, true, 0);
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
