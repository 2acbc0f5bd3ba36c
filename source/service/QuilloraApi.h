#pragma once

#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "service/QlsFilterCriteria.h"
#include "service/QlsHttpRequest.h"
#include "service/QlsServiceRecords.h"
#include "service/QlsTokenSource.h"

#include <atomic>

//==============================================================================
/** The plug-in's client for the Quillora service: addresses per environment, the version check
    that guards every login, and the account calls.

    Every call blocks its thread and is made from a background thread (login threads, the job
    pool, the match threads, the update detector, the start-up thread). Calls return results and
    never throw; what the user must see goes to the banner through the UI access object. Shared
    by all threads of the instance without a lock: its members do not change after construction
    apart from the client information, which has its own lock.
*/
class QuilloraApi
{
public:
    using LoginResultData = QlsLoginResultData;

    static constexpr const char* apiVersion = "v5";
    static const juce::String pluginVersion;
    static const juce::String pluginVersionsPage;
    static const juce::String defaultDevApiBase;
    static const juce::String defaultDevWebBase;

    QuilloraApi (QlsSettings& settings, QlsUiAccess& uiAccess);

    /** The user control, once it exists. Message thread, before any call that uses it. */
    void setTokenSource (QlsTokenSource* source) noexcept { tokenSource = source; }
    QlsTokenSource* getTokenSource() const noexcept { return tokenSource.load(); }

    /** The client information ("operatingSystem", "hostInfo", ...) sent with analytics and
        matches. Any thread. */
    void setClientInfo (const juce::String& key, const juce::String& value);
    juce::StringPairArray getClientInfo() const;

    //==============================================================================
    /** Base of the environment + "/" + the version segment + "/" + path. Any thread. */
    juce::String apiUrl (const juce::String& path) const;

    /** Web base of the environment + "/" + path. Any thread. */
    juce::String webPageUrl (const juce::String& path) const;

    /** The address of the "Update" action: the plug-in versions page, always https. */
    static juce::String updateUrl();

    /** The page the browser opens for a social login. */
    juce::String socialLoginPageUrl (const juce::String& socialId, qls::LoginProvider provider) const;

    /** An 8-character id naming one social login attempt. Any thread. */
    static juce::String newSocialLoginId();

    /** 0 when a is older than b, 1 when equal, 2 when newer; texts other than digits and dots
        count as older (a) or newer (b). */
    static int compareVersions (const juce::String& a, const juce::String& b);

    //==============================================================================
    /** Checks that the service still speaks our API version and that this plug-in is not out of
        date; tells the user when not. Background thread. */
    bool negotiateApiVersion();

    QlsPluginVersions getPluginVersions();

    /** Nonce, then login with the HMAC of the nonce. Background thread. */
    LoginResultData login (const juce::String& user, const juce::String& password);

    LoginResultData refreshSession (const RefreshToken& token);

    /** 6 when the service took the id (login pending), 4 otherwise. */
    int storeSocialLoginToken (const juce::String& socialId);

    /** Result 6 while the login is still pending; the last call's reply is ignored (result 5). */
    LoginResultData checkSocialLogin (const juce::String& socialId, bool lastCall);

    QuilloraUserData getUserData (const QlsAccessToken& token);

    void sendPluginAnalytics (const juce::StringPairArray& pairs, const QlsAccessToken& token);

    /** The filter groups the service offers; empty (and logged) on any failure. Background
        thread. */
    QlsFilterCriteria getFilterCriteria (const QlsAccessToken& token);

    //==============================================================================
    juce::String apiBase() const;
    juce::String webBase() const;

    /** An address the development environment may use: https, or http to this machine only. */
    static bool isAcceptableDevBase (const juce::String& base);

private:
    juce::String unversionedApiUrl (const juce::String& path) const;
    void notify (const juce::String& message, int kind, bool withUpdateAction);

    QlsSettings& settings;
    QlsUiAccess& uiAccess;
    std::atomic<QlsTokenSource*> tokenSource { nullptr };

    mutable juce::CriticalSection clientInfoLock; // guards clientInfo; nothing is taken inside it
    juce::StringPairArray clientInfo { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilloraApi)
};
