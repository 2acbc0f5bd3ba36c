/*
 * Keeps one login session (access token, refresh token, user name, user record and login state)
 * and moves it between logged out, logging in and logged in. A login runs on its own thread and
 * reports back through completeLogin, which stores the session under the lock; worker threads then
 * draw tokens from it through getAccessToken, which renews an ageing one in place. Successful
 * non-guest password and social logins are also written to the credential cache, and a change
 * another instance makes there comes back as credentialsChanged. Logging out locally and ending
 * the session on the service are separate steps, and the second needs the tokens the first wipes.
 */
#include "QlsUserControl.h"

#include "account/QlsLoginAndGetUserData.h"
#include "account/QlsSocialLoginAndGetUserData.h"
#include "account/RefreshUserInfo.h"
#include "core/QlsUiAccess.h"
#include "service/QlsAsync.h"

using Result = QuilloraApi::LoginResultData;

QlsUserControl::QlsUserControl (QuilloraApi& serviceApi, QlsCredentialCache& cache, QlsCurrentUser& user, QlsUiAccess& ui, QlsAsync& pool)
    : api (serviceApi),
      credentialCache (cache),
      userData (user),
      uiAccess (ui),
      jobPool (pool)
{
    credentialCache.addListener (this);
    api.setTokenSource (this);
}

// The cache and the API stop calling this object before the login thread goes. Deleting that
// thread may wait for it to stop and drops an undelivered report, so no completion can run on the
// raw `this` it captured.
QlsUserControl::~QlsUserControl()
{
    credentialCache.removeListener (this);
    api.setTokenSource (nullptr);
    listeners.clear();
    loginThread.reset();
}

//==============================================================================
void QlsUserControl::beginLoginWithNewCredentials (const juce::String& user, const juce::String& password, bool guest)
{
    juce::Logger::writeToLog ("Begin new login for user " + user);

    // A running login wins: the new credentials are dropped and nothing changes. A thread that has
    // finished but not yet delivered its outcome is deleted here, and that outcome is lost with
    // it.
    if (loginThread != nullptr)
    {
        if (loginThread->isThreadRunning())
        {
            juce::Logger::writeToLog ("Attempted concurrent login when login already running. Aborting the change as a result of new User provided credentials");
            return;
        }

        loginThread.reset();
    }

    {
        const juce::ScopedLock sl (lock);
        // From here until the login completes getAccessToken hands out an empty token, even if an
        // earlier session's token is still stored, because it accepts no state but loggedIn.
        loginState = loggingIn;
    }

    // The completion runs on the message thread. It updates the session first and then writes the
    // file, through which other instances pick up the same login within about one 4000 ms tick.
    // Guests are left out, so a guest login does not spread to them.
    loginThread = std::make_unique<QlsLoginAndGetUserData> ("QlsUserDataLoginThread", api, user, password, guest, RefreshToken {}, [this] (Result result, QuilloraUserData data)
        {
            completeLogin (result, data);

            if (result.result == Result::success && ! data.isGuest)
                credentialCache.storeCredentials (result.username, result.refreshToken); });
    loginThread->startThread();
}

// Returns false, leaving state and thread alone, when a login is already running; true means the
// login was started, not that it succeeded.
bool QlsUserControl::beginLoginWithRefreshToken (const RefreshToken& saved)
{
    juce::Logger::writeToLog ("Begin new login for existing user refresh token" + saved.username);

    if (loginThread != nullptr)
    {
        if (loginThread->isThreadRunning())
        {
            juce::Logger::writeToLog ("Attempted concurrent login when login already running. Aborting the change as a result of new User provided credentials");
            return false;
        }

        loginThread.reset();
    }

    {
        const juce::ScopedLock sl (lock);
        loginState = loggingIn;
    }

    // A refresh-token login never writes the cache: the token came from there.
    loginThread = std::make_unique<QlsLoginAndGetUserData> ("QlsUserDataRefreshThread", api, juce::String(), juce::String(), false, saved, [this] (Result result, QuilloraUserData data)
        { completeLogin (result, data); });
    loginThread->startThread();
    return true;
}

// Unlike the other two logins this one does not give way to a running login but replaces it. The
// function returned cancels this particular login, and returns true only if it was still running
// and has been asked to stop.
std::function<bool()> QlsUserControl::beginSocialLogin (qls::LoginProvider provider)
{
    juce::Logger::writeToLog ("using social login");
    const auto socialId = QuilloraApi::newSocialLoginId();

    {
        const juce::ScopedLock sl (lock);
        loginState = socialLoginRunning;
    }

    auto thread = std::make_unique<QlsSocialLoginAndGetUserData> (
        api, socialId, provider, [this] (Result result, QuilloraUserData data)
        {
            completeLogin (result, data);

            if (result.result == Result::success && ! data.isGuest)
                credentialCache.storeCredentials (result.username, result.refreshToken); },
        socialLoginDeadlineMs);
    // Taken before ownership moves to loginThread, so that the cancel function can later tell
    // whether its own thread is still the current one.
    auto* social = thread.get();
    social->startThread();

    // Deleting the previous thread stops it; a login it was running never reports.
    loginThread = std::move (thread);

    return [control = weakThis, social]
    {
        auto* self = control.get();

        if (self == nullptr || self->loginThread == nullptr)
            return false;

        juce::Logger::writeToLog ("cancel social login");

        // The pointers are compared before `social` is used: after a newer login has replaced the
        // thread, `social` dangles, and the short circuit keeps it from being dereferenced.
        if (self->loginThread.get() != social || ! social->isThreadRunning())
            return false;

        social->cancel();
        return true;
    };
}

//==============================================================================
void QlsUserControl::notifyUser (const juce::String& message)
{
    uiAccess.queueNotification ({ message, 1, {}, {} });
}

// Turns a login's outcome into session state. Failures set the state and, save for a refused
// version, queue a message, but leave the stored token fields alone; these stay out of reach while
// the state is not loggedIn.
void QlsUserControl::completeLogin (const Result& result, const QuilloraUserData& user)
{
    bool firstLogin = false;
    {
        const juce::ScopedLock sl (lock);

        switch (result.result)
        {
            case Result::success:
                // The user record has its own lock, taken here inside this one, which is the order
                // QlsCurrentUser requires.
                userData.set (user);
                expiry = result.expiry;
                tokenHeader = result.tokenHeader;
                refreshToken = result.refreshToken;
                username = result.username;
                loginState = loggedIn;
                // Reads the flag and clears it in one step, so a second successful login finds it
                // false and does not announce a first login again.
                firstLogin = std::exchange (firstLoginPending, false);
                break;

            case Result::versionRefused:
                // The version check has told the user already.
                loginState = loggedOut;
                break;

            case Result::refused:
                notifyUser (result.message.isNotEmpty() ? result.message : juce::String ("User not recognised"));
                loginState = loggedOut;
                break;

            case Result::networkError:
                notifyUser ("Network error during login");
                loginState = loggedOut;
                break;

            case Result::serverError:
                notifyUser ("Server error during login");
                loginState = loggedOut;
                break;

            case Result::abandoned:
                notifyUser ("Login abandoned");
                loginState = loggedOut;
                break;

            // This is also the value a login thread's result starts with, so a run that sets no
            // other result ends here.
            case Result::tokenTooShortLived:
                notifyUser ("Login failed");
                loginState = loggedOut;
                break;

            default:
                break;
        }
    }

    // Called after the lock is released, so a listener that waits for another thread cannot block
    // one that needs a token.
    if (firstLogin)
        listeners.call ([] (Listener& l)
            { l.firstLoginCompleted(); });
}

//==============================================================================
QlsAccessToken QlsUserControl::getAccessToken()
{
    // Held across the renewal: a second caller waits here and then finds the new token.
    const juce::ScopedLock sl (lock);

    if (loginState != loggedIn)
    {
        juce::Logger::writeToLog ("QlsUserControl::getAccessToken() called when !isLoggedIn()");
        return {};
    }

    // Renews ahead of expiry, so that a request does not set out with a token about to lapse. A
    // token with exactly minimumRemainingMs left is still used.
    if (tokenHeader.isEmpty() || expiry < clock() + QlsAccessToken::minimumRemainingMs)
        refreshTokenIfRequired();

    // Returns whatever the renewal left: the new pair on success, the old pair after a network or
    // server error, or an empty header with expiry -1 after a refusal.
    return { expiry, tokenHeader };
}

// Expects the caller to hold the lock. Both requests and the 500 ms pause happen under it, so
// other users of the lock wait that long.
void QlsUserControl::refreshTokenIfRequired()
{
    juce::Logger::writeToLog ("New Token required");

    if (refreshToken.isEmpty())
    {
        loginState = loggedOut;
        return;
    }

    auto renewal = api.refreshSession ({ refreshToken, username });

    if (renewal.result == Result::networkError)
    {
        juce::Logger::writeToLog ("retrying once after 500ms due to tempError.");
        juce::Thread::sleep (500);
        renewal = api.refreshSession ({ refreshToken, username });
    }

    switch (renewal.result)
    {
        case Result::success:
            if (loginState == loggedIn)
            {
                expiry = renewal.expiry;
                tokenHeader = renewal.tokenHeader;
                // The renewal spends the refresh token it was given, so the next one must use the
                // token from this reply.
                refreshToken = renewal.refreshToken;
                username = renewal.username;
            }
            break;

        case Result::refused:
        case Result::versionRefused:
            if (renewal.result == Result::refused)
                loginState = loggedOut;

            // The tokens are wiped at once, so the waiting caller gets none; the rest of the
            // logout is posted, as this may be running on a worker thread.
            userData.reset();
            expiry = -1;
            tokenHeader = {};
            postLogout();
            break;

        // Other failures leave the session as it is, and the next getAccessToken call tries the
        // renewal again.
        default:
            break;
    }
}

void QlsUserControl::postLogout()
{
    // The weak reference covers a control destroyed before the message is handled; the logout is
    // then skipped.
    juce::MessageManager::callAsync ([control = weakThis]
        {
            if (auto* self = control.get())
                self->logoutHere(); });
}

void QlsUserControl::notifyTokenAuthFail()
{
    juce::Logger::writeToLog ("QlsUserControl::notifyTokenAuthFail");
    logoutHere();
}

//==============================================================================
void QlsUserControl::logoutUser()
{
    // Must come first: it copies the tokens and user name that logoutHere erases.
    endSessionOnService();
    logoutHere();
}

void QlsUserControl::logoutHere()
{
    juce::Logger::writeToLog ("logoutUser");
    clearSession();
    credentialCache.clearCredentials();
}

void QlsUserControl::endSessionOnService()
{
    juce::String header, refresh, user;
    juce::int64 tokenExpiry = -1;
    {
        const juce::ScopedLock sl (lock);

        // The guest account is shared by every plug-in: ending its sessions on the service would
        // log out every guest everywhere.
        if (loginState != loggedIn || userData.get().isGuest)
            return;

        header = tokenHeader;
        tokenExpiry = expiry;
        refresh = refreshToken;
        user = username;
    }

    // The addresses are taken now and the call is made only once the message that logs out has
    // been handled, if the addresses are still the same: a switch of server logs out and then
    // changes the addresses in the same message, and nothing of this session may reach the new
    // server (nor is the old one told: the switch leaves it).
    const auto logoutUrl = api.apiUrl ("auth/logout");
    const auto refreshUrl = api.apiUrl ("auth/refreshsession");

    juce::MessageManager::callAsync ([control = weakThis, logoutUrl, refreshUrl, header, tokenExpiry, refresh, user]
        {
            auto* self = control.get();

            if (self == nullptr || self->api.apiUrl ("auth/logout") != logoutUrl)
                return;

            // The job captures copies of strings and numbers and not the control, so it can finish
            // after the control is gone.
            self->jobPool.addJob ("QlsUserControl::endSessionOnService()", [=]
                {
                    auto accessHeader = header;

                    // An expired access token cannot log out; the refresh token gets a new one (and is
                    // spent by that).
                    if (tokenExpiry - juce::Time::currentTimeMillis() < QlsAccessToken::minimumRemainingMs)
                    {
                        if (refresh.isEmpty())
                            return;

                        juce::StringPairArray fields { false };
                        fields.set ("user", user);
                        fields.set ("token", refresh);
                        QlsHttpRequest renewal (refreshUrl, {}, {}, fields);
                        renewal.setSensitive (true);

                        if (renewal.perform (299) != 200)
                        {
                            juce::Logger::writeToLog ("The service did not end the session at logout: the token could not be renewed");
                            return;
                        }

                        // The renewed header serves this one request and is not put back into the
                        // session, which has been cleared by now.
                        accessHeader = Result::fromLoginReply (renewal.readJsonResponse(), juce::Time::currentTimeMillis()).tokenHeader;
                    }

                    if (accessHeader.isEmpty())
                        return;

                    QlsHttpRequest request (logoutUrl, {}, { accessHeader }, juce::StringPairArray { false });
                    request.setSensitive (true);
                    const auto status = request.perform (299);

                    if (status != 200)
                        juce::Logger::writeToLog ("The service did not end the session at logout (status " + juce::String (status) + ")"); }); });
}

void QlsUserControl::clearSession()
{
    const juce::ScopedLock sl (lock);
    userData.reset();
    expiry = -1;
    tokenHeader = {};
    refreshToken = {};
    username = {};
    loginState = loggedOut;
    uiAccess.setPanelMode (qls::PanelMode::login);
}

//==============================================================================
void QlsUserControl::refreshUserDataAsync()
{
    jobPool.addJob (new RefreshUserInfo (api, *this), "QlsUserControl::refreshUserDataAsync()", true);
}

// Accepts a new record only for the same e-mail. With "a@x" stored, a failed call's empty e-mail
// differs and logs out; with none stored, the two match and the empty record is simply stored.
void QlsUserControl::refreshWithNewUserDetails (const QuilloraUserData& newUserData)
{
    // A failed call has no e-mail, so it too ends a session that has one.
    if (newUserData.email != userData.get().email)
    {
        juce::Logger::writeToLog ("QlsUserControl::refreshWithNewUserDetails - email changed");
        logoutHere();
        return;
    }

    const juce::ScopedLock sl (lock);
    userData.set (newUserData);
}

juce::String QlsUserControl::getUsername() const
{
    const juce::ScopedLock sl (lock);
    return username;
}

//==============================================================================
void QlsUserControl::credentialsChanged (QlsCredentialCache::Credentials credentials)
{
    juce::Logger::writeToLog ("Credential Cache change detected.");

    if (loginThread != nullptr && loginThread->isThreadRunning())
    {
        juce::Logger::writeToLog ("Attempted concurrent login as a result of credential cache change when another change was in progress. Aborting in favor of this change. ");
        // Without this, beginLoginWithRefreshToken would find the thread running and return false,
        // and the newer credentials would be ignored.
        loginThread.reset();
    }

    if (credentials.refreshToken.isNotEmpty())
    {
        beginLoginWithRefreshToken ({ credentials.refreshToken, credentials.username });
        return;
    }

    // Clears this instance's session without touching the file, which already holds no usable
    // login.
    clearSession();
    listeners.call ([] (Listener& l)
        { l.loggedOut(); });
}

// Reached after two failed parses in a row; logoutHere also clears the damaged file, so it is not
// left to be read again.
void QlsUserControl::credentialsUnreadable()
{
    logoutHere();
}
