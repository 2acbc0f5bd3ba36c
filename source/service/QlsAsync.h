#pragma once

#include "service/QlsAsyncJobs.h"

#include <atomic>
#include <map>

//==============================================================================
/** What addJob hands back, for cancelJob: the job's name, where it was, and its serial number
    (null and 0, with the name "Empty Task", when the pool refused the job).

    The pool deletes jobs when they finish, and a later job may be made at the same address; the
    serial number tells them apart, so a handle to a finished job never reaches the job that took
    its place. The pointer is never followed by the handle's holder.
*/
struct QlsAsyncJobHandle
{
    juce::String name;
    juce::ThreadPoolJob* job = nullptr;
    juce::uint64 serial = 0;
};

//==============================================================================
/** The instance's pool of five worker threads for short background work: page loads, service
    records, user refreshes, waveform graphs, drag-out files.

    Every job carries a name for the log; a job may have a follow-up that runs on the message
    thread with the work's value; once the instance starts to shut down no job is accepted.
    addJob and cancelJob may be called from any thread.
*/
class QlsAsync
{
public:
    static constexpr int numThreads = 5;
    static constexpr int cancelTimeoutMs = 200;
    static constexpr int shutdownTimeoutMs = 500;
    static constexpr int shutdownGraceMs = 2000;

    QlsAsync();
    ~QlsAsync();

    /** Runs work on a pool thread. Any thread. */
    QlsAsyncJobHandle addJob (const juce::String& name, std::function<void()> work);

    /** Runs work on a pool thread, then followup with its value on the message thread. */
    QlsAsyncJobHandle addJob (const juce::String& name, std::function<bool()> work, std::function<void (bool)> followup);

    /** Takes ownership of job. deleteWhenFinished: the pool deletes it when it has finished;
        otherwise the job deletes itself after its own follow-up. Any thread. */
    QlsAsyncJobHandle addJob (juce::ThreadPoolJob* job, const juce::String& name, bool deleteWhenFinished);

    /** Removes a waiting job, or asks a running one to exit and waits up to 200 ms. True when the
        job is gone (or never was queued), false when a running job did not stop in time. A
        handle to a job that has finished cancels nothing, whatever job now lives at its
        address. Any thread. */
    bool cancelJob (const QlsAsyncJobHandle& handle);

    /** Removes a waiting job, or asks a running one to exit, and returns at once: for owners that
        learn of the job's end in another way and must not hold up the message thread. Like
        cancelJob, reaches only the handle's own job. Any thread. */
    void signalJob (const QlsAsyncJobHandle& handle);

    /** Refuses new jobs and removes the current ones, interrupting them (500 ms, then 2000 ms
        more for stragglers, which are named in the log). Message thread, once. */
    void shutdown();

    /** True while the pool still holds the handle's own job, waiting or running. Any thread. */
    bool holds (const QlsAsyncJobHandle& handle) const;

    bool isShuttingDown() const noexcept { return shuttingDown.load(); }
    int getNumJobs() const noexcept { return pool.getNumJobs(); }

private:
    void logJobNames (const juce::String& prefix) const;
    bool namesCurrentJob (const QlsAsyncJobHandle& handle) const;
    void forgetFinishedJobs();

    juce::ThreadPool pool { numThreads };
    std::atomic<bool> shuttingDown { false };

    // Guards `serials` and `lastSerial`, and makes adding a job and registering its serial one
    // step. The pool's own lock may be taken inside it, never the reverse.
    mutable juce::CriticalSection registryLock;
    std::map<const juce::ThreadPoolJob*, juce::uint64> serials; // the serial of the last job added at each address
    juce::uint64 lastSerial = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsAsync)
};
