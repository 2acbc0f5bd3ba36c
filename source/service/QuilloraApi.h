#pragma once

#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "service/QlsFilterCriteria.h"
#include "service/QlsHttpRequest.h"
#include "service/QlsServiceRecords.h"
#include "service/QlsTokenSource.h"

#include <atomic>
#include <memory>

struct QlsMatchData;

/** How a purchase ended: the new audio address on success, the service's message on a refusal. */
struct QlsPurchaseResult
{
    bool success = false;
    juce::String newAudioUrl;
    juce::String message;
};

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
    /** The product web site (the main notice points at its "#how-it-works" section). */
    static const juce::String productSiteUrl;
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

    //==============================================================================
    /** The filter groups the service offers; empty on any failure. Sends the token as given.
        Background thread. */
    QlsFilterCriteria getFilterCriteria (const QlsAccessToken& token);

    /** Uploads an Ogg recording and decodes the loops that match it. errorText is set only when
        there is no usable token or the service refused it. Match threads. */
    std::unique_ptr<QlsMatchData> getMatchesForFile (const juce::String& path, const QlsFilterChoices& choices, juce::String& errorText, const juce::StringPairArray& clientInformation, double tempo);

    /** One page of the user's favourites, or none. Background thread. */
    std::unique_ptr<QlsMatchData> getFavouritesPage (const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize);

    /** One page of the drag-out history, or none; matchHistoryId may be empty. Background thread. */
    std::unique_ptr<QlsMatchData> getDragOutHistoryPage (const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize, const juce::String& matchHistoryId);

    /** Records, logs on failure. Background thread. */
    void addFavourite (const QlsAccessToken& token, const juce::String& loopId, int shift);
    void removeFavourite (const QlsAccessToken& token, const juce::String& loopId);
    void recordDragOut (const QlsAccessToken& token, const juce::String& loopId, const juce::String& matchHistoryId, double tempo, double shift);

    /** Buys a loop. A refusal (400) carries the service's message. Background thread. */
    QlsPurchaseResult purchaseMatch (const QlsAccessToken& token, const juce::String& loopId);

    //==============================================================================
    juce::String apiBase() const;
    juce::String webBase() const;

    /** An address the development environment may use: https, or http to this machine only. */
    static bool isAcceptableDevBase (const juce::String& base);

private:
    juce::String unversionedApiUrl (const juce::String& path) const;
    void notify (const juce::String& message, int kind, bool withUpdateAction);
    std::unique_ptr<QlsMatchData> getPage (const char* path, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize, const juce::String& matchHistoryId, const char* noLoopsLog);

    QlsSettings& settings;
    QlsUiAccess& uiAccess;
    std::atomic<QlsTokenSource*> tokenSource { nullptr };

    mutable juce::CriticalSection clientInfoLock; // guards clientInfo; nothing is taken inside it
    juce::StringPairArray clientInfo { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilloraApi)
};
