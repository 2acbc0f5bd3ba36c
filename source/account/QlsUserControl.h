#pragma once

#include "account/QlsCredentialCache.h"
#include "account/QlsCurrentUser.h"
#include "service/QlsTokenSource.h"
#include "service/QuilloraApi.h"

#include <atomic>
#include <functional>
#include <memory>

class QlsAsync;
class QlsUiAccess;

//==============================================================================
/** The session of one plug-in instance: whether a user is logged in, the access token every
    authenticated call carries and the refresh token that renews it.

    It runs the three kinds of login on login threads and applies their outcomes on the message
    thread, renews an expiring token on the thread that asks for it, and follows logins and
    logouts of the other instances through the credential cache.

    Locks: `lock` (recursive) guards the login state and the token members; the user data lock may
    be taken inside it, never the reverse. Listeners are called after `lock` is released.
*/
class QlsUserControl : public QlsCredentialCache::Listener, public QlsTokenSource
{
public:
    enum LoginState
    {
        undecided = 0,
        loggedOut = 1,
        loggingIn = 2,
        socialLoginRunning = 3,
        loggedIn = 4
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Another instance logged out, and so did this one. Message thread. */
        virtual void loggedOut() = 0;

        /** The first successful login since this instance was built. Message thread. */
        virtual void firstLoginCompleted() = 0;
    };

    /** The parts of the instance the session touches. The control registers itself with the cache
        and becomes the api's token source. Message thread. */
    QlsUserControl (QuilloraApi& api, QlsCredentialCache& credentialCache, QlsCurrentUser& userData, QlsUiAccess& uiAccess, QlsAsync& jobPool);

    /** Leaves the cache, forgets the listeners and stops a running login (up to 5000 ms). Message
        thread. */
    ~QlsUserControl() override;

    //==============================================================================
    /** A password login; the guest button passes guest = true. Refused (logged) while another
        login thread runs. Message thread. */
    void beginLoginWithNewCredentials (const juce::String& user, const juce::String& password, bool guest);

    /** A login with a saved refresh token; false when another login thread is still running.
        Message thread. */
    bool beginLoginWithRefreshToken (const RefreshToken& saved);

    /** A login through the browser, replacing any running login. The returned function cancels
        it (message thread); it returns false when there was nothing of its own left to cancel.
        Message thread. */
    std::function<bool()> beginSocialLogin (qls::LoginProvider provider);

    /** The user's own log-out: ends the session here and, through the credential file, in every
        instance, and asks the service on the job pool to end it there too, so that a copy of the
        credential file no longer logs in. Not for the shared guest account, nor when the
        addresses change before the message that logs out is done (a switch of server). A failure
        of that call changes nothing here. Any thread. */
    void logoutUser();

    /** Clears the session and user record and shows the login panel. Any thread. */
    void clearSession();

    /** Re-reads the user's record from the service on the job pool; the answer replaces the
        record, or logs the user out when it belongs to another e-mail (or the call failed).
        Message thread. */
    void refreshUserDataAsync();

    /** Applies a re-read user record (see refreshUserDataAsync). Message thread. */
    void refreshWithNewUserDetails (const QuilloraUserData& newUserData);

    //==============================================================================
    /** The current token, renewed first when it has less than 10 s to live. Holds `lock` across
        the renewal, so concurrent callers share one request. Any thread. */
    QlsAccessToken getAccessToken() override;

    /** The service refused the token (401): logs out everywhere. Any thread. */
    void notifyTokenAuthFail() override;

    //==============================================================================
    /** From the credential cache. Message thread. */
    void credentialsChanged (QlsCredentialCache::Credentials credentials) override;
    void credentialsUnreadable() override;

    //==============================================================================
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The login state. The login view also moves it from undecided to loggedOut under `lock`.
        Any thread. */
    int getLoginState() const noexcept { return loginState.load(); }
    void setLoginState (int state) noexcept { loginState = state; }
    bool isLoggedIn() const noexcept { return loginState.load() == loggedIn; }
    juce::CriticalSection& getLock() noexcept { return lock; }

    /** The user name the service returned with the session. Any thread. */
    juce::String getUsername() const;

    /** True until the first successful login. Message thread. */
    bool isFirstLoginPending() const noexcept { return firstLoginPending; }

    /** Applies a login thread's outcome. Message thread. */
    void completeLogin (const QuilloraApi::LoginResultData& result, const QuilloraUserData& user);

    /** The running or last login thread, or null. Message thread. */
    juce::Thread* getLoginThread() const noexcept { return loginThread.get(); }

    /** How long the social login thread waits for the browser; tests shorten it. Message thread. */
    void setSocialLoginDeadline (int milliseconds) noexcept { socialLoginDeadlineMs = milliseconds; }

    /** The clock that decides whether a token is about to expire (milliseconds since the epoch);
        tests pin it. Message thread, while no other thread asks for tokens. */
    void setClock (std::function<juce::int64()> newClock) { clock = std::move (newClock); }

private:
    void refreshTokenIfRequired();
    void notifyUser (const juce::String& message);
    void postLogout();
    /** The log-outs that follow a refused token or an unusable file: here and in every instance,
        nothing sent to the service. Any thread. */
    void logoutHere();
    void endSessionOnService();

    QuilloraApi& api;
    QlsCredentialCache& credentialCache;
    QlsCurrentUser& userData;
    QlsUiAccess& uiAccess;
    QlsAsync& jobPool;

    std::atomic<int> loginState { undecided };
    juce::int64 expiry = -1;
    juce::String tokenHeader;
    juce::String refreshToken;
    juce::String username;
    // Guards loginState changes and the four token members above; the user data lock may be taken
    // inside it. Recursive: logoutUser runs inside getAccessToken's renewal on some paths.
    mutable juce::CriticalSection lock;

    std::unique_ptr<juce::Thread> loginThread;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    bool firstLoginPending = true;
    int socialLoginDeadlineMs = 30000;
    std::function<juce::int64()> clock { []
        { return juce::Time::currentTimeMillis(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsUserControl)
    // Made here so that worker threads only ever copy it.
    const juce::WeakReference<QlsUserControl> weakThis { this };

    JUCE_DECLARE_NON_COPYABLE (QlsUserControl)
};
