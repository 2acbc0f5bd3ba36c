#pragma once

#include "service/QlsAsync.h"

#include <functional>
#include <memory>

class QlsInstance;
struct QlsMatchData;

//==============================================================================
/** Buys one loop with points on the job pool, then, on the message thread, marks the loop owned
    (with its new audio address) in the favourites page and the current match results, takes the
    points off the local user record and re-reads it from the service.

    The results row marks the loop's entries purchasePending before it starts the operation; the
    completion tells it the outcome. The pool owns the job and deletes it when runJob has
    returned; the outcome travels to the message thread in a message of its own, which does
    nothing if the instance has gone meanwhile. So the job is never deleted while the pool runs or
    holds it, and the message thread never waits for the pool.
*/
class BuyOperation : public juce::ThreadPoolJob
{
public:
    /** success, and the service's message on a refusal (empty otherwise). Message thread. */
    using Completion = std::function<void (bool success, const juce::String& message)>;

    /** shownIn: a list the loop is shown in besides the match results and the favourites page
        (a drag-out history page), whose entries are marked too; may be null. Message thread. */
    BuyOperation (QlsInstance& context, const juce::String& jobName, const juce::String& loopId, int points, Completion completion, std::shared_ptr<QlsMatchData> shownIn = nullptr);

    /** Creates the operation for a loop and adds it to the context's pool. Message thread. */
    static QlsAsyncJobHandle start (QlsInstance& context, const juce::String& loopId, int points, Completion completion, std::shared_ptr<QlsMatchData> shownIn = nullptr);

    /** Pool thread. */
    JobStatus runJob() override;

private:
    struct Outcome
    {
        bool success = false;
        juce::String newAudioUrl;
        juce::String message;
    };

    static void apply (QlsInstance& context, const juce::String& loopId, int points, const Outcome& outcome, const std::shared_ptr<QlsMatchData>& shownIn);

    QlsInstance& context;
    const juce::WeakReference<QlsInstance> contextAlive;
    const juce::String loopId;
    const int points;
    Completion completion;
    const std::shared_ptr<QlsMatchData> shownIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BuyOperation)
};
