#pragma once

#include "matching/StretchPoolJob.h"
#include "service/QlsAsync.h"
#include "service/QlsServiceRecords.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct QlsMatch;

//==============================================================================
/** Every drag-out preparation of one instance goes through here: the drags themselves and the
    files made ahead of a likely drag (after a preview of an owned loop, or a purchase), so that
    the drag finds its file ready and the host's drag starts at once.

    One preparation per file: the preparations are kept by their target file, and at any moment
    the pool holds at most one job for a file. A drag whose file is being made waits for (joins)
    that job; one whose file's job has been asked to stop waits for it to end and then starts a
    new one (or takes the file, should the stopping job have finished it). A job leaves the
    books only when its own "ended" message arrives, which comes after its completion, so no
    completion is ever lost between a job's end and a new request.

    Speculative work stays small and in the background: at most maxAhead such jobs in the pool of
    five threads (the pool's other work keeps the rest; JUCE 7 offers no per-job priority, and
    Linux none per thread), and a newer request replaces the oldest one. It is cancelled when its list goes, when the row's shift changes, and
    when the host's tempo or rate no longer gives its file (watched by a timer while anything is
    under way). A cancelled job leaves no file behind but a complete one: drag-out files appear
    only by a rename. A drag holds on to its job; cancellations skip it until the drag lets go.

    Nothing here touches a component or the audio thread: the rows call it, and the pool's jobs
    reach it by messages that check it still exists. Message thread.
*/
class QlsSpeculativeDragOut : private juce::Timer
{
public:
    using Completion = StretchPoolJob::Completion;

    /** What a preparation depends on besides the loop: where the files go, the host's tempo and
        rate, and the "autoMultiplyBpm" setting. */
    struct Host
    {
        juce::File folder;
        double bpm = 0.0;
        double sampleRate = 0.0;
        bool autoMultiplyBpm = true;
    };

    /** Reads the host's current state. Message thread. */
    using HostReader = std::function<Host()>;

    QlsSpeculativeDragOut (QlsAsync& pool, HostReader host);

    /** Asks every job still under way to stop; drags waiting for one hear nothing more. */
    ~QlsSpeculativeDragOut() override;

    //==============================================================================
    /** Prepares the match's drag-out file at the host's current tempo and rate and the match's
        current shift, in the background, for a user who may drag it out (QlsDragPrep::rightsNotice
        gives no notice; nothing is shown otherwise). `list` names the list that asked, for
        listChanged. True when the file is made, being made or queued. */
    bool prepareAhead (const QlsMatch& match, const QuilloraUserData& user, const void* list);

    /** The drag: hands the file over at once through completion when it is ready and returns 0;
        otherwise joins the job making it, or starts one, and returns a ticket for releaseDrag.
        Whether the user may drag is the caller's decision (QlsDragPrep::mayDragOut). */
    juce::uint64 prepareForDrag (const QlsMatch& match, double hostBpm, Completion completion);

    /** The drag let go before its file was ready: its completion is dropped. A job that only this
        drag wanted is stopped; one also wanted ahead goes on. Unknown tickets are ignored. */
    void releaseDrag (juce::uint64 ticket);

    //==============================================================================
    /** A results list went away or shows other results: its speculative work stops. */
    void listChanged (const void* list);

    /** The match's shift changed: speculative work on the loop's files at other shifts stops. */
    void shiftChanged (const QlsMatch& match);

    /** Stops speculative work whose file the host's current tempo and rate no longer give. The
        timer calls it while anything is under way. */
    void hostChanged();

    //==============================================================================
    /** Speculative jobs in the pool (stopping ones included) and requests waiting for a slot. */
    int getNumAheadJobs() const;
    int getNumQueued() const noexcept { return (int) queued.size(); }

    /** Every preparation the pool holds a job for. */
    int getNumJobs() const noexcept { return (int) jobs.size(); }

    static constexpr int maxAhead = 2;
    static constexpr int hostCheckMs = 100;

private:
    struct Waiter
    {
        juce::uint64 ticket = 0;
        Completion completion;
    };

    /** One file to make: the loop (the fields a preparation reads, copied), the host it is made
        for, and who asked. */
    struct Request
    {
        juce::File file;
        std::shared_ptr<const QlsMatch> loop;
        Host host;
        const void* list = nullptr;
        juce::uint64 order = 0; // when it was last asked for ahead: the oldest is replaced first
    };

    /** One target file with a job in the pool. */
    struct Job
    {
        Request request;
        QlsAsyncJobHandle handle;
        bool ahead = false;       // wanted without a drag
        bool stopping = false;    // asked to exit
        bool done = false;        // its completion delivered the finished file
        bool wantedAgain = false; // asked for ahead while stopping
        std::vector<Waiter> waiters;
    };

    void timerCallback() override { hostChanged(); }

    /** Queues the job of a request and books it; delivers to the waiters at once when the file
        is already there, in which case nothing is booked. */
    void startJob (Request request, bool ahead, std::vector<Waiter> waiters);
    void jobCompleted (juce::uint64 id, const juce::File& file, bool ok);
    void jobEnded (juce::uint64 id);
    void stop (juce::uint64 id, const juce::String& reason);
    static void deliver (std::vector<Waiter> waiters, const juce::File& file, bool ok);

    /** Drops the speculative work that `which` picks: queued requests go, jobs nobody drags stop,
        jobs a drag holds are no longer wanted once it lets go. */
    void unwant (const std::function<bool (const Request&)>& which, const juce::String& reason);

    /** Replaces the oldest speculative work while there is more than maxAhead of it, then
        starts queued requests, newest first, while the pool holds fewer than maxAhead
        speculative jobs. */
    void balance();
    void updateTimer();

    juce::uint64 jobFor (const juce::File& file) const;
    bool isWaiting (juce::uint64 ticket) const;
    static bool isSpeculative (const Job& job) noexcept { return job.ahead && job.waiters.empty(); }
    static bool isCurrent (const Request& request, const Host& host);
    static Request requestFor (const QlsMatch& match, const Host& host, const void* list);

    QlsAsync& pool;
    HostReader readHost;
    std::map<juce::uint64, Job> jobs; // by id; ids grow, so the map is in order of start
    std::deque<Request> queued;
    juce::uint64 lastId = 0, lastOrder = 0, lastTicket = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsSpeculativeDragOut)
    JUCE_DECLARE_NON_COPYABLE (QlsSpeculativeDragOut)
};
