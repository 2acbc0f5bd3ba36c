#include "QlsSpeculativeDragOut.h"

#include "matching/QlsDragOutFile.h"
#include "matching/QlsDragPrep.h"
#include "service/QlsMatch.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace
{
    void log (const juce::String& text) { juce::Logger::writeToLog ("QlsSpeculativeDragOut: " + text); }

    juce::String describe (const juce::File& file) { return file.getParentDirectory().getFileName() + "/" + file.getFileName(); }
}

//==============================================================================
QlsSpeculativeDragOut::QlsSpeculativeDragOut (QlsAsync& p, HostReader host)
    : pool (p),
      readHost (std::move (host))
{
}

QlsSpeculativeDragOut::~QlsSpeculativeDragOut()
{
    stopTimer();

    // Their completions and ends find this object gone and do nothing.
    for (const auto& entry : jobs)
        pool.signalJob (entry.second.handle);
}

//==============================================================================
QlsSpeculativeDragOut::Request QlsSpeculativeDragOut::requestFor (const QlsMatch& match, const Host& host, const void* list)
{
    // The match itself belongs to its list, which may go while the job runs.
    auto loop = std::make_shared<QlsMatch>();
    loop->loopId = match.loopId;
    loop->audioUrl = match.audioUrl;
    loop->trackTitle = match.trackTitle;
    loop->bpm = match.bpm;
    loop->owned = match.owned;
    loop->currentShift = match.currentShift;
    loop->initialShift = match.initialShift;
    loop->shiftValid = match.shiftValid;
    loop->tuned = match.tuned;

    Request request;
    request.file = QlsDragPrep::fileFor (host.folder, *loop, host.bpm, host.autoMultiplyBpm);
    request.loop = std::move (loop);
    request.host = host;
    request.list = list;
    return request;
}

bool QlsSpeculativeDragOut::isCurrent (const Request& request, const Host& host)
{
    return request.host.sampleRate == host.sampleRate
        && QlsDragPrep::fileFor (host.folder, *request.loop, host.bpm, host.autoMultiplyBpm) == request.file;
}

juce::uint64 QlsSpeculativeDragOut::jobFor (const juce::File& file) const
{
    for (const auto& entry : jobs)
        if (entry.second.request.file == file)
            return entry.first;

    return 0;
}

bool QlsSpeculativeDragOut::isWaiting (juce::uint64 ticket) const
{
    for (const auto& entry : jobs)
        for (const auto& waiter : entry.second.waiters)
            if (waiter.ticket == ticket)
                return true;

    return false;
}

int QlsSpeculativeDragOut::getNumAheadJobs() const
{
    return (int) std::count_if (jobs.begin(), jobs.end(), [] (const auto& entry)
        { return isSpeculative (entry.second); });
}

//==============================================================================
bool QlsSpeculativeDragOut::prepareAhead (const QlsMatch& match, const QuilloraUserData& user, const void* list)
{
    // The rule that refuses a drag refuses its preparation too, without telling anyone.
    if (QlsDragPrep::rightsNotice (user, match.owned).has_value())
        return false;

    auto request = requestFor (match, readHost(), list);
    request.order = ++lastOrder;

    if (const auto id = jobFor (request.file))
    {
        auto& job = jobs.at (id);
        job.request.list = list;
        job.request.order = request.order;

        if (job.stopping)
            job.wantedAgain = ! job.done;
        else
            job.ahead = true;
    }
    else
    {
        queued.erase (std::remove_if (queued.begin(), queued.end(), [&] (const Request& r)
                          { return r.file == request.file; }),
            queued.end());

        log ("prepare ahead " + describe (request.file));
        queued.push_back (std::move (request));
    }

    balance();
    updateTimer();
    return true;
}

juce::uint64 QlsSpeculativeDragOut::prepareForDrag (const QlsMatch& match, double hostBpm, Completion completion)
{
    auto host = readHost();
    host.bpm = hostBpm;
    auto request = requestFor (match, host, nullptr);
    const auto ticket = ++lastTicket;
    Waiter waiter { ticket, std::move (completion) };

    // The drag takes the file over from a request still waiting for a slot.
    queued.erase (std::remove_if (queued.begin(), queued.end(), [&] (const Request& r)
                      { return r.file == request.file; }),
        queued.end());

    if (const auto id = jobFor (request.file))
    {
        auto& job = jobs.at (id);
        const auto sameRate = job.request.host.sampleRate == host.sampleRate;

        // Finished, its end not yet heard of: the file is there.
        if (job.done && sameRate && QlsDragOutFile::isReusableAt (request.file, host.sampleRate))
        {
            log ("drag takes the file just made " + describe (request.file));
            deliver ({ std::move (waiter) }, request.file, true);
            return 0;
        }

        // Made, and gone from the folder since: the drag waits for the job's end, which has the
        // file made again for it.
        if (job.done && sameRate)
        {
            log ("drag waits to have the removed file made again " + describe (request.file));
            job.waiters.push_back (std::move (waiter));
            updateTimer();
            return ticket;
        }

        // Made at a rate the host no longer runs at: it must be made again, after this one ends.
        if (! sameRate && job.waiters.empty())
            stop (id, "made at another sample rate");

        log ((job.stopping ? "drag waits for the stopping preparation of " : "drag joins the preparation of ") + describe (request.file));
        job.waiters.push_back (std::move (waiter));
        balance(); // the job is the drag's now, which may free a speculative slot
        updateTimer();
        return ticket;
    }

    std::vector<Waiter> waiters;
    waiters.push_back (std::move (waiter));
    startJob (std::move (request), false, std::move (waiters));
    updateTimer();
    return isWaiting (ticket) ? ticket : 0;
}

void QlsSpeculativeDragOut::releaseDrag (juce::uint64 ticket)
{
    for (auto& [id, job] : jobs)
    {
        auto& waiters = job.waiters;
        const auto found = std::find_if (waiters.begin(), waiters.end(), [ticket] (const Waiter& w)
            { return w.ticket == ticket; });

        if (found == waiters.end())
            continue;

        waiters.erase (found);

        // Speculative again, and subject to its rules, when it was wanted ahead.
        if (waiters.empty() && ! job.ahead)
            stop (id, "the drag let go");

        balance();
        updateTimer();
        return;
    }
}

//==============================================================================
void QlsSpeculativeDragOut::listChanged (const void* list)
{
    unwant ([list] (const Request& r)
        { return r.list == list; },
        "its list changed");
}

void QlsSpeculativeDragOut::shiftChanged (const QlsMatch& match)
{
    unwant ([&match] (const Request& r)
        { return r.loop->loopId == match.loopId
              && QlsDragPrep::fileFor (r.host.folder, match, r.host.bpm, r.host.autoMultiplyBpm) != r.file; },
        "the shift changed");
}

void QlsSpeculativeDragOut::hostChanged()
{
    const auto host = readHost();
    unwant ([&host] (const Request& r)
        { return ! isCurrent (r, host); },
        "the host's tempo or rate changed");
}

void QlsSpeculativeDragOut::unwant (const std::function<bool (const Request&)>& which, const juce::String& reason)
{
    for (auto& [id, job] : jobs)
    {
        if (! job.ahead || ! which (job.request))
            continue;

        job.wantedAgain = false;

        if (job.waiters.empty())
            stop (id, reason);
        else
            job.ahead = false; // stops when its drag lets go
    }

    queued.erase (std::remove_if (queued.begin(), queued.end(), which), queued.end());

    for (auto& [id, job] : jobs)
        if (job.wantedAgain && which (job.request))
            job.wantedAgain = false;

    balance();
    updateTimer();
}

//==============================================================================
void QlsSpeculativeDragOut::startJob (Request request, bool ahead, std::vector<Waiter> waiters)
{
    const auto id = ++lastId;
    const auto silent = waiters.empty(); // nobody waits: low priority, and no alert of its own
    const juce::WeakReference<QlsSpeculativeDragOut> weak (this);

    // Booked before it is queued: a file that is already there is handed over inside the call.
    auto& job = jobs[id];
    job.request = request;
    job.ahead = ahead;
    job.waiters = std::move (waiters);

    log ((silent ? "start ahead " : "start for a drag ") + describe (request.file));
    const auto handle = QlsDragPrep::startAsyncStretch (
        pool, request.host.folder, *request.loop, request.host.bpm, request.host.sampleRate, request.host.autoMultiplyBpm, [weak, id] (const juce::File& file, bool ok)
        {
            if (auto* self = weak.get())
                self->jobCompleted (id, file, ok); },
        [weak, id]
        {
            if (auto* self = weak.get())
                self->jobEnded (id); },
        silent);

    if (handle.job == nullptr)
    {
        // No job: the file was there (and went to the waiters), or the pool is closing.
        jobs.erase (id);
        return;
    }

    jobs.at (id).handle = handle;
}

void QlsSpeculativeDragOut::jobCompleted (juce::uint64 id, const juce::File& file, bool ok)
{
    const auto found = jobs.find (id);

    if (found == jobs.end())
        return;

    auto& job = found->second;
    job.done = ok;
    job.wantedAgain = job.wantedAgain && ! ok;

    if (job.waiters.empty())
        log ((ok ? "made ahead " : "could not make ahead ") + describe (file));

    auto waiters = std::move (job.waiters);
    job.waiters.clear();
    deliver (std::move (waiters), file, ok);
}

void QlsSpeculativeDragOut::jobEnded (juce::uint64 id)
{
    const auto found = jobs.find (id);

    if (found == jobs.end())
        return;

    auto job = std::move (found->second);
    jobs.erase (found);

    if (! job.waiters.empty())
    {
        // It stopped, or failed quietly, before making the file; nothing works on the file now,
        // so the drags waiting for it get a job of their own (served at once should the file
        // have been finished after all). It runs at the host's current rate.
        auto request = job.request;
        request.host.sampleRate = readHost().sampleRate;
        log ("a new preparation for the drag waiting on " + describe (request.file));
        startJob (std::move (request), job.wantedAgain, std::move (job.waiters));
    }
    else if (job.wantedAgain && ! job.done)
    {
        queued.push_back (job.request);
    }

    balance();
    updateTimer();
}

void QlsSpeculativeDragOut::stop (juce::uint64 id, const juce::String& reason)
{
    auto& job = jobs.at (id);

    if (job.stopping)
        return;

    job.stopping = true;
    log ("stop " + describe (job.request.file) + " (" + reason + ")");

    // Without waiting: the job's end arrives as a message, and until then the file stays booked.
    pool.signalJob (job.handle);
}

void QlsSpeculativeDragOut::deliver (std::vector<Waiter> waiters, const juce::File& file, bool ok)
{
    for (auto& waiter : waiters)
        if (waiter.completion != nullptr)
            waiter.completion (file, ok);
}

//==============================================================================
void QlsSpeculativeDragOut::balance()
{
    const auto running = [this]
    {
        return (int) std::count_if (jobs.begin(), jobs.end(), [] (const auto& entry)
            { return isSpeculative (entry.second) && ! entry.second.stopping; });
    };

    // A newer request replaces the oldest one, queued or running.
    while (running() + (int) queued.size() > maxAhead)
    {
        juce::uint64 oldestJob = 0, oldestOrder = std::numeric_limits<juce::uint64>::max();

        for (const auto& [id, job] : jobs)
            if (isSpeculative (job) && ! job.stopping && job.request.order < oldestOrder)
                std::tie (oldestJob, oldestOrder) = std::make_pair (id, job.request.order);

        const auto oldestQueued = std::min_element (queued.begin(), queued.end(), [] (const Request& a, const Request& b)
            { return a.order < b.order; });

        if (oldestQueued != queued.end() && oldestQueued->order < oldestOrder)
        {
            log ("drop " + describe (oldestQueued->file) + " (replaced by a newer request)");
            queued.erase (oldestQueued);
        }
        else
        {
            stop (oldestJob, "replaced by a newer request");
        }
    }

    // The newest first: the loop heard last is the likeliest to be dragged. Stopping jobs still
    // hold their threads, so they count until they end.
    const auto host = readHost();

    while (! queued.empty() && getNumAheadJobs() < maxAhead)
    {
        const auto newest = std::max_element (queued.begin(), queued.end(), [] (const Request& a, const Request& b)
            { return a.order < b.order; });
        auto request = *newest;
        queued.erase (newest);

        if (isCurrent (request, host))
            startJob (std::move (request), true, {});
    }
}

void QlsSpeculativeDragOut::updateTimer()
{
    if (jobs.empty() && queued.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (hostCheckMs);
}
