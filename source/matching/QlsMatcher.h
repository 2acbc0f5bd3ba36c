#pragma once

#include "audio/QlsCaptureReceiver.h"
#include "service/QlsAsync.h"
#include "service/QlsMatchData.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QlsCurrentUser;
class QlsFilterHolder;
class QlsMatchThread;
class QlsSettings;
class QuilloraApi;

/** Where a match run stands; the UI polls it. */
enum class MatchState : int
{
    idle = 0,         ///< nothing to show
    matching = 1,     ///< a worker is running
    resultsReady = 2, ///< the current data holds results
    failed = 3        ///< the error message and the two flags describe the failure
};

/** What the service is asked to match on: the first field of the filter choices. */
enum class MatchMode : int
{
    harmony = 1,
    rhythm = 2,
    drums = 3
};

//==============================================================================
/** Runs the matching of one plug-in instance: from a finished capture to published results.

    startMatch refuses silence and used-up allowances, then a "QlsFirstMatchThread" prepares the
    upload file and sends it; resendMatch sends the same file again with new filter choices on a
    "QlsSubsequentMatchResendThread". Results come back through setNewMatchData and are published
    on the message thread, where the waveform jobs start and the match counters are written.

    Threads: the public operations run on the message thread unless marked otherwise; the state and
    the failure description may be read from any thread. One worker at a time; a failing worker
    writes the failure itself (text and flags first, the state last).

    Every start, re-send, retry or dismissal is a new request with a new number; a worker hands
    its outcome over with the number of the request it served, and an outcome of a superseded
    request is dropped, as is data still waiting to be published when the state is set anew.

    Locks: `lock` guards the current and pending data, the request number, the error text and the
    counter update; the filter lock may be taken inside it (the last uploaded key), never the
    reverse.
*/
class QlsMatcher : public QlsCaptureReceiver, public juce::AsyncUpdater
{
public:
    /** The parts of the instance the matcher uses. Message thread. */
    QlsMatcher (QuilloraApi& api, QlsAsync& pool, QlsSettings& settings, QlsCurrentUser& userData, QlsFilterHolder& filterHolder);

    /** Stops the worker (up to 5000 ms) and drops pending and current data. Message thread. */
    ~QlsMatcher() override;

    //==============================================================================
    /** Takes over a finished capture and starts matching it, unless it is silent or the user's
        allowance is used up. Message thread (the recorder's timer). */
    void startMatch (std::unique_ptr<juce::AudioBuffer<float>> recording, int recordedSamples, double sampleRate, double bpm, std::unique_ptr<QlsUploadEncoder> encoder = nullptr) override;

    /** Sends the current results' upload file again with the current filter choices. */
    void resendMatch();

    /** Runs a worker that failed on the service again, with the same inputs. */
    void retryMatch();

    /** Drops the worker and returns to idle. */
    void dismissFailure();

    bool isMatching() const override { return getState() == MatchState::matching; }
    void discardWorkerAndIdle() override { dismissFailure(); }

    /** Stops the worker, waiting up to 5000 ms; the context calls it before the parts the worker
        uses go away. Message thread. */
    void stopWorker();

    //==============================================================================
    /** A worker's results for `request`, published by the next asynchronous update unless the
        request has been superseded by then. Worker thread. */
    void setNewMatchData (std::unique_ptr<QlsMatchData> data, juce::uint64 request);

    /** A worker's failure of `request` that a retry may mend; ignored when the request has been
        superseded. Worker thread. */
    void workerFailed (const juce::String& message, juce::uint64 request);

    /** The number of the request now being served. Any thread. */
    juce::uint64 getCurrentRequest() const;

    /** Publishes pending data: graph jobs, last uploaded key, counters, then resultsReady. */
    void handleAsyncUpdate() override;

    //==============================================================================
    /** Any thread. */
    MatchState getState() const noexcept { return state.load (std::memory_order_acquire); }
    juce::String getErrorMessage() const;
    bool isRetryable() const noexcept { return retryable.load(); }
    bool isRateLimited() const noexcept { return rateLimited.load(); }

    /** The published results, or null. Any thread. */
    std::shared_ptr<QlsMatchData> getCurrentData() const;

    /** The host tempo of the last capture (132 until the first). Message thread. */
    double getMatchBpm() const noexcept { return matchBpm; }

    /** The last worker, running or not, or null. Message thread. */
    QlsMatchThread* getWorker() const noexcept { return worker.get(); }

    /** The clock of the allowance and the counters (ms since 1970); tests pin it. Message thread. */
    void setClock (std::function<juce::int64()> newClock) { clock = std::move (newClock); }

    //==============================================================================
    /** Shifts of rhythm and drums results, derived from the keys: the uploaded loop's key minus
        the match's, a relative minor or major counting as the same key, wrapped into -5..+6.
        Matches without a usable key get no shift. Any thread, before the data is published. */
    static void applyKeyShift (QlsMatchData& data);

    static constexpr const char* silenceMessage = "No audio detected, cannot match silence.\nIs the plugin on the master bus?";

private:
    void fail (const juce::String& message, bool canRetry, bool limited);
    void failLocked (const juce::String& message, bool canRetry, bool limited);
    juce::uint64 supersedeRequests();
    void setState (MatchState newState) noexcept { state.store (newState, std::memory_order_release); }
    void dropUnpublishedData();

    QuilloraApi& api;
    QlsAsync& pool;
    QlsSettings& settings;
    QlsCurrentUser& userData;
    QlsFilterHolder& filters;

    std::atomic<MatchState> state { MatchState::idle };
    mutable juce::CriticalSection lock; // see the class comment
    std::shared_ptr<QlsMatchData> currentData;
    std::unique_ptr<QlsMatchData> pendingData;
    juce::uint64 request = 0;        // the request being served
    juce::uint64 pendingRequest = 0; // the request pendingData answers
    juce::String errorMessage;
    std::atomic<bool> retryable { false };
    std::atomic<bool> rateLimited { false };
    std::unique_ptr<QlsMatchThread> worker;
    std::vector<QlsAsyncJobHandle> graphJobs;
    double matchBpm = 132.0;
    std::function<juce::int64()> clock { []
        { return juce::Time::currentTimeMillis(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsMatcher)
};
