#pragma once

#include "core/QlsNotificationData.h"
#include "matching/StretchPoolJob.h"
#include "service/QlsAsync.h"
#include "service/QlsServiceRecords.h"

#include <optional>

class QlsInstance;
class QuilloraApi;
struct QlsMatch;

//==============================================================================
/** Prepares the WAV file of a loop for a drag onto the host: the rights decision, the target
    tempo, the file's name in the "draggedFiles" folder, reuse of a file made before, the
    preparation job, and the drag-out record sent to the service once the host's drag started.
*/
struct QlsDragPrep
{
    using Completion = StretchPoolJob::Completion;

    //==============================================================================
    /** The notice for a user who may not drag this loop out, or none when the preparation may
        start (a logged-in user who owns it). Any thread. */
    static std::optional<qls::NotificationData> rightsNotice (const QuilloraUserData& user, bool owned);

    /** Reads the user's record under the user data lock and decides; a refusal queues its notice
        for the banner. True when the preparation may start. Message thread. */
    static bool mayDragOut (QlsInstance& context, const QlsMatch& match);

    //==============================================================================
    /** Either calls completion at once with a finished file from an earlier drag of this loop
        and returns the handle "Empty Task" without a job, or queues a StretchPoolJob ("Stretch " +
        loop id) and returns its handle. The file is made at the host's sample rate (the
        processor's current rate; the loop's own before the host has prepared it), and a file
        made at another rate is made again. Each loop's files lie in a sub-folder of their own
        (QlsDragOutFile::fileFor). Message thread. */
    static QlsAsyncJobHandle startAsyncStretch (QlsInstance& context, const QlsMatch& match, double hostBpm, Completion completion);

    /** The same with every input given: the pool, the folder for the files (made ready here), the
        host's sample rate and the "autoMultiplyBpm" setting. `ended` and `ahead` go to the job
        (StretchPoolJob::Params); `ended` is not called when no job was queued. Message thread. */
    static QlsAsyncJobHandle startAsyncStretch (QlsAsync& pool,
        const juce::File& folder,
        const QlsMatch& match,
        double hostBpm,
        double hostSampleRate,
        bool autoMultiplyBpm,
        Completion completion,
        std::function<void()> ended = nullptr,
        bool ahead = false);

    /** The file a preparation of the match makes at this host tempo: its tempo is
        QlsPlayback::targetTempo's, its shift the match's current one (QlsDragOutFile::fileFor).
        Any thread. */
    static juce::File fileFor (const juce::File& folder, const QlsMatch& match, double hostBpm, bool autoMultiplyBpm);

    //==============================================================================
    /** The transposition a preparation (and a preview) applies: none for a match whose shift the
        service chose for an untuned loop, else the current shift truncated toward zero. The tempo
        is QlsPlayback::targetTempo's, so that a dragged file plays as its preview did. Any
        thread. */
    static double semitonesFor (const QlsMatch& match);

    //==============================================================================
    /** Records a finished drag with the service on a pool job ("ResultRowComponent::beginDragOut
        api dragout notify"), with the access token current when the job runs. hostBpm is the
        host's tempo at the drag (not the file's), shift the match's current shift then; both go
        out rounded. Sends nothing for an empty match history id. Any thread. */
    static QlsAsyncJobHandle recordDragOut (QlsAsync& pool,
        QuilloraApi& api,
        const juce::String& loopId,
        const juce::String& matchHistoryId,
        double hostBpm,
        double shift);

    static constexpr const char* recordJobName = "ResultRowComponent::beginDragOut api dragout notify";
};
