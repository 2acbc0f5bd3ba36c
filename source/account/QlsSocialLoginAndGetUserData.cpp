/*
 * Takes one browser login from its id to a user record on a worker thread. The result member
 * doubles as the state: storing the id yields socialPending, which lets the browser open and keeps
 * poll() looping until another answer, the deadline or a cancel. run() then fetches the user
 * record or withdraws an id that is still pending, and an async update carries the outcome to the
 * completion.
 */
#include "QlsSocialLoginAndGetUserData.h"

#include "core/QlsBrowser.h"

using Result = QuilloraApi::LoginResultData;

QlsSocialLoginAndGetUserData::QlsSocialLoginAndGetUserData (QuilloraApi& serviceApi, const juce::String& id, qls::LoginProvider loginProvider, Completion whenDone, int deadline)
    : juce::Thread ("QlsSocialLoginAndGetUserData"),
      api (serviceApi),
      socialId (id),
      provider (loginProvider),
      completion (std::move (whenDone)),
      deadlineMs (deadline)
{
}

QlsSocialLoginAndGetUserData::~QlsSocialLoginAndGetUserData()
{
    stopThread (5000);
    cancelPendingUpdate();
}

void QlsSocialLoginAndGetUserData::poll()
{
    // Counted from the start of polling, after the browser has opened. The loop tests it before
    // each wait, so with the defaults a pass begun at 29,900 ms still asks once more at about
    // 30,900 ms.
    const auto deadline = juce::Time::currentTimeMillis() + deadlineMs;

    while (! threadShouldExit() && ! cancelled && juce::Time::currentTimeMillis() < deadline && result.result == Result::socialPending)
    {
        // True means the thread was notified, as stopThread does. cancel() only sets its flag, so
        // it is noticed when the wait ends.
        if (wait (pollIntervalMs))
            juce::Logger::writeToLog ("Social login polling wait interrupted");

        if (! threadShouldExit() && ! cancelled)
            result = api.checkSocialLogin (socialId, false);
    }
}

void QlsSocialLoginAndGetUserData::run()
{
    if (threadShouldExit())
        return;

    // failure() merely wraps the returned code here; socialPending is the answer that lets the
    // login go on.
    if (api.negotiateApiVersion())
        result = Result::failure (api.storeSocialLoginToken (socialId));
    else
        result = Result::failure (Result::versionRefused);

    if (result.result != Result::socialPending)
    {
        juce::Logger::writeToLog ("storeSocialLoginToken failed");
    }
    else if (! qls::openInBrowser (api.socialLoginPageUrl (socialId, provider)))
    {
        juce::Logger::writeToLog ("Could not open social login URL!");
        result = Result::failure (Result::tokenTooShortLived);
    }
    else
    {
        poll();

        if (result.result == Result::success)
        {
            userData = api.getUserData ({ result.expiry, result.tokenHeader });
        }
        else if (result.result == Result::socialPending)
        {
            // Tell the service to forget the id: a late confirmation in the browser must not
            // leave a session behind.
            api.checkSocialLogin (socialId, true);
            // The result must leave socialPending before it is reported: completeLogin has no case
            // for it and would leave the login state at socialLoginRunning.
            result = Result::failure (Result::abandoned);

            if (threadShouldExit())
                return;

            triggerAsyncUpdate();
            return;
        }

        api.sendPluginAnalytics (api.getClientInfo(), { result.expiry, result.tokenHeader });

        if (threadShouldExit())
            return;
    }

    triggerAsyncUpdate();
}

void QlsSocialLoginAndGetUserData::handleAsyncUpdate()
{
    if (completion)
        completion (result, userData);
}
