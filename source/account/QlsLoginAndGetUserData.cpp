/*
 * Runs one login on a worker thread and hands its outcome to the message thread. run() fills
 * result and userData, then triggers an async update, and handleAsyncUpdate passes both to the
 * completion. The two members need no lock because the worker has finished writing before it
 * triggers. Exit checks between the network calls let a stopped thread end without a report.
 */
#include "QlsLoginAndGetUserData.h"

QlsLoginAndGetUserData::QlsLoginAndGetUserData (const juce::String& name, QuilloraApi& serviceApi, const juce::String& userName, const juce::String& userPassword, bool isGuest, const RefreshToken& saved, Completion whenDone)
    : juce::Thread (name),
      api (serviceApi),
      user (userName),
      password (userPassword),
      guest (isGuest),
      savedLogin (saved),
      completion (std::move (whenDone))
{
}

QlsLoginAndGetUserData::~QlsLoginAndGetUserData()
{
    // The thread must end before the cancel, or it could trigger a new update after it.
    stopThread (5000);
    cancelPendingUpdate();
}

QuilloraApi::LoginResultData QlsLoginAndGetUserData::attemptLogin()
{
    if (savedLogin.refreshToken.isNotEmpty())
    {
        if (! api.negotiateApiVersion())
            return QuilloraApi::LoginResultData::failure (QuilloraApi::LoginResultData::versionRefused);

        return api.refreshSession (savedLogin);
    }

    return api.login (user, password);
}

void QlsLoginAndGetUserData::run()
{
    if (threadShouldExit())
        return;

    result = attemptLogin();

    // No call reports a temporary network error today; if one does, it gets one more try.
    if (result.result == QuilloraApi::LoginResultData::networkError && ! threadShouldExit())
    {
        // stopThread wakes this wait early, so the exit flag is read again before the second
        // attempt.
        wait (500);

        if (! threadShouldExit())
            result = attemptLogin();
    }

    if (threadShouldExit())
        return;

    const QlsAccessToken token { result.expiry, result.tokenHeader };

    if (result.result == QuilloraApi::LoginResultData::success)
    {
        userData = api.getUserData (token);

        if (userData.valid)
        {
            // Whatever the service's role says: the guest button makes a guest, nothing else does.
            userData.isGuest = guest;
        }
        else
        {
            juce::Logger::writeToLog ("Attempt to get UserData failed after apparently successful log on.");
            // A session without a valid user record counts as failed, so the completion never sees
            // success with an invalid record.
            result.result = QuilloraApi::LoginResultData::serverError;
        }
    }

    // Reached after failed logins too, not just successful ones.
    api.sendPluginAnalytics (api.getClientInfo(), token);

    if (threadShouldExit())
        return;

    triggerAsyncUpdate();
}

void QlsLoginAndGetUserData::handleAsyncUpdate()
{
    if (completion)
        completion (result, userData);
}
