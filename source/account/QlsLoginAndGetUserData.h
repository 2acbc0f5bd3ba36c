#pragma once

#include "service/QuilloraApi.h"

#include <functional>

//==============================================================================
/** One password, guest or refresh-token login on its own thread: version check, login or
    refresh, user data, analytics. The outcome reaches `completion` on the message thread; a thread
    that is deleted (or asked to exit) before it reports never reports.

    Thread names: "QlsUserDataLoginThread" for a password or guest login,
    "QlsUserDataRefreshThread" for a refresh-token login.
*/
class QlsLoginAndGetUserData : public juce::Thread, private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (QuilloraApi::LoginResultData, QuilloraUserData)>;

    /** A password login when savedLogin has no refresh token, else a refresh-token login (user,
        password and guest are then unused). Message thread; call startThread to begin. */
    QlsLoginAndGetUserData (const juce::String& threadName, QuilloraApi& api, const juce::String& user, const juce::String& password, bool guest, const RefreshToken& savedLogin, Completion completion);

    /** Stops the thread (up to 5000 ms) and drops a report it has not delivered. Message thread. */
    ~QlsLoginAndGetUserData() override;

    void run() override;

private:
    void handleAsyncUpdate() override;
    QuilloraApi::LoginResultData attemptLogin();

    QuilloraApi& api;
    const juce::String user;
    const juce::String password;
    const bool guest;
    const RefreshToken savedLogin;
    const Completion completion;
    QuilloraApi::LoginResultData result = QuilloraApi::LoginResultData::failure (QuilloraApi::LoginResultData::tokenTooShortLived);
    QuilloraUserData userData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsLoginAndGetUserData)
};
