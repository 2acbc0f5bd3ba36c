#pragma once

#include "service/QuilloraApi.h"

#include <atomic>
#include <functional>

//==============================================================================
/** One login through a social provider on its own thread ("QlsSocialLoginAndGetUserData"): the
    service stores a login id, the browser opens the provider's page, and the thread asks the
    service every second, for up to 30 seconds, whether the user has finished there.

    The outcome reaches `completion` on the message thread; a thread deleted before it reports
    never reports.
*/
class QlsSocialLoginAndGetUserData : public juce::Thread, private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (QuilloraApi::LoginResultData, QuilloraUserData)>;

    static constexpr int pollIntervalMs = 1000;
    static constexpr int defaultDeadlineMs = 30000;

    /** Message thread; call startThread to begin. deadlineMs is how long the user has in the
        browser. */
    QlsSocialLoginAndGetUserData (QuilloraApi& api, const juce::String& socialId, qls::LoginProvider provider, Completion completion, int deadlineMs = defaultDeadlineMs);

    /** Stops the thread (waking it from its wait, up to 5000 ms) and drops a report it has not
        delivered. Message thread. */
    ~QlsSocialLoginAndGetUserData() override;

    /** Asks the thread to give up at its next check (within about a second). Any thread. */
    void cancel() noexcept { cancelled = true; }

    void run() override;

private:
    void handleAsyncUpdate() override;
    void poll();

    QuilloraApi& api;
    const juce::String socialId;
    const qls::LoginProvider provider;
    const Completion completion;
    const int deadlineMs;
    std::atomic<bool> cancelled { false };
    QuilloraApi::LoginResultData result = QuilloraApi::LoginResultData::failure (QuilloraApi::LoginResultData::tokenTooShortLived);
    QuilloraUserData userData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsSocialLoginAndGetUserData)
};
