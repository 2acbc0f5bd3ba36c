/*
 * Decides whether a user may drag a loop out, finds or makes the stretched WAV for it, and reports
 * the finished drag. startAsyncStretch works out the target tempo and file name, hands back an
 * existing file when its sample rate fits, and otherwise fills a StretchPoolJob and queues it. It
 * does not consult the rights decision, which mayDragOut makes separately. An "Empty Task" handle
 * with a null job means that nothing was queued.
 */
#include "QlsDragPrep.h"

#include "audio/QlsPlayback.h"
#include "core/QlsFolders.h"
#include "matching/QlsDragOutFile.h"
#include "matching/QlsInstance.h"
#include "service/QlsMatch.h"
#include "service/QuilloraApi.h"

#include <cmath>

namespace
{
    qls::NotificationData userNotice (const juce::String& message, const juce::String& actionText = {}, const juce::String& actionUrl = {})
    {
        return { message, 1, actionText, actionUrl };
    }
}

//==============================================================================
std::optional<qls::NotificationData> QlsDragPrep::rightsNotice (const QuilloraUserData& user, bool owned)
{
    // Tested before ownership, so a guest is refused even for a loop marked as owned.
    if (user.isGuest)
        return userNotice ("You must log in before buying sounds.", "Sign Up", "register");

    if (owned)
        return std::nullopt;

    // Only logged-in users who do not own the loop get here. The subscription picks the wording
    // and the button; every branch refuses, an active subscription included.
    switch (user.subscription)
    {
        case QuilloraUserData::active:
            return userNotice ("You must buy the high quality sound before dragging out.");
        case QuilloraUserData::canceled:
            return userNotice ("Your subscription has lapsed, you need a subscription to buy sounds.", "Renew", "subscriptions");
        default:
            return userNotice ("You need a subscription to buy sounds.", "Subscribe", "subscriptions");
    }
}

bool QlsDragPrep::mayDragOut (QlsInstance& context, const QlsMatch& match)
{
    const auto notice = rightsNotice (context.userData().get(), match.owned);

    if (notice.has_value())
        context.uiAccess().queueNotification (*notice);

    return ! notice.has_value();
}

//==============================================================================
double QlsDragPrep::semitonesFor (const QlsMatch& match)
{
    // The shift is dropped only when both hold: shiftValid is set and tuned is not. Any other
    // match goes on to the truncation, where 2.7 gives 2 and -2.7 gives -2.
    if (match.shiftValid && ! match.tuned)
        return 0.0;

    return std::trunc (match.currentShift);
}

//==============================================================================
QlsAsyncJobHandle QlsDragPrep::startAsyncStretch (QlsInstance& context, const QlsMatch& match, double hostBpm, Completion completion)
{
    return startAsyncStretch (context.async(), documentFolder ("draggedFiles"), match, hostBpm,
        context.hostSampleRate(), context.settings().getBoolValue ("autoMultiplyBpm", true),
        std::move (completion));
}

QlsAsyncJobHandle QlsDragPrep::startAsyncStretch (QlsAsync& pool,
    const juce::File& folder,
    const QlsMatch& match,
    double hostBpm,
    double hostSampleRate,
    bool autoMultiplyBpm,
    Completion completion,
    std::function<void()> ended,
    bool ahead)
{
    juce::Logger::writeToLog ("QlsDragPrep::startAsyncStretch " + match.loopId);

    const auto targetBpm = QlsPlayback::targetTempo (hostBpm, match.bpm, autoMultiplyBpm);

    const auto target = fileFor (folder, match, hostBpm, autoMultiplyBpm);
    ensureDirectory (folder);
    ensureDirectory (target.getParentDirectory());

    if (target.exists() && ! target.isDirectory())
    {
        if (QlsDragOutFile::isReusableAt (target, hostSampleRate))
        {
            // Runs on the calling thread before this function returns, so the caller does not have
            // its handle yet when completion is called.
            if (completion != nullptr)
                completion (target, true);

            return { "Empty Task", nullptr };
        }

        if (target.getSize() > 0)
            juce::Logger::writeToLog ("QlsDragPrep::startAsyncStretch - target file was made at another sample rate, redoing stretch...");
        else
            juce::Logger::writeToLog ("QlsDragPrep::startAsyncStretch - target file exists but it's empty, redoing stretch...");
    }

    juce::Logger::writeToLog ("QlsDragPrep::startAsyncStretch queueing new job for: " + match.loopId);

    StretchPoolJob::Params params;
    params.loopId = match.loopId;
    params.audioUrl = match.audioUrl;
    params.targetFile = target.getFullPathName();
    params.sourceBpm = match.bpm;
    params.owned = match.owned;
    params.semitones = semitonesFor (match);
    params.targetBpm = targetBpm;
    params.targetRate = hostSampleRate;
    // Moved only here, after the reuse branch that may still need to call it.
    params.completion = std::move (completion);
    params.ahead = ahead;
    params.ended = std::move (ended);

    return pool.addJob (new StretchPoolJob (std::move (params)), "Stretch " + match.loopId, true);
}

juce::File QlsDragPrep::fileFor (const juce::File& folder, const QlsMatch& match, double hostBpm, bool autoMultiplyBpm)
{
    // startAsyncStretch takes its target from here too, so a caller can work out the path in
    // advance. A target tempo of 120 and a shift of 2 give a name ending in "_120_200.wav".
    const auto targetBpm = QlsPlayback::targetTempo (hostBpm, match.bpm, autoMultiplyBpm);
    return QlsDragOutFile::fileFor (folder, match.loopId, match.trackTitle, targetBpm, match.currentShift);
}

//==============================================================================
QlsAsyncJobHandle QlsDragPrep::recordDragOut (QlsAsync& pool,
    QuilloraApi& api,
    const juce::String& loopId,
    const juce::String& matchHistoryId,
    double hostBpm,
    double shift)
{
    if (matchHistoryId.isEmpty())
        return { "Empty Task", nullptr };

    // api is captured by reference and must outlive the job; the strings and numbers are copied,
    // so the caller's own may go.
    return pool.addJob (recordJobName, [&api, loopId, matchHistoryId, hostBpm, shift]
        {
            // Without a token source the record still goes out, with an empty token.
            auto* source = api.getTokenSource();
            api.recordDragOut (source != nullptr ? source->getAccessToken() : QlsAccessToken {}, loopId, matchHistoryId, hostBpm, shift); });
}
