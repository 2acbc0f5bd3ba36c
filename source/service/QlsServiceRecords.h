#pragma once

#include "service/QlsJson.h"

//==============================================================================
/** What every authenticated call carries: the token's expiry (milliseconds since the epoch, -1
    when there is none) and its header line ("token:" + the access token, empty when none). */
struct QlsAccessToken
{
    static constexpr juce::int64 minimumRemainingMs = 10000;

    juce::int64 expiry = -1;
    juce::String tokenHeader;

    /** A call may go ahead: there is a token and it lives for at least 10 more seconds. */
    bool isUsable (juce::int64 nowMs) const noexcept { return tokenHeader.isNotEmpty() && expiry - nowMs >= minimumRemainingMs; }
};

/** The saved login: what a refresh call sends. */
struct RefreshToken
{
    juce::String refreshToken;
    juce::String username;
};

//==============================================================================
/** The plug-in versions the service knows, every text without its "v"/"V" characters. */
struct QlsPluginVersions
{
    juce::String current;
    juce::StringArray previous;
    juce::StringArray active;
    bool valid = false;

    /** A version text without any "v" or "V". */
    static juce::String stripV (const juce::String& version);

    /** Fills out from a reply, as far as it gets before a mistyped field throws (the caller logs
        and keeps what was read). Sets valid at the end. */
    static void decode (const qls::json::Json& reply, QlsPluginVersions& out);
};

//==============================================================================
namespace qls
{
    /** The social login providers, as the login page address names them. */
    enum class LoginProvider : int
    {
        facebook = 0,
        google = 1,
        apple = 2
    };
}

//==============================================================================
/** The logged-in user as the service describes them. The defaults are the record of a failed
    call. */
struct QuilloraUserData
{
    enum Subscription
    {
        none = 0,
        active = 1,
        canceled = 2
    };

    int subscription = none;
    bool isGuest = true;
    int availablePoints = 0;
    juce::String email;
    bool valid = false;

    /** Decodes the reply's "data" object. Throws when "role" or "email" is missing or not text,
        or a present "subscription"/"availablePoints" has the wrong shape. */
    static QuilloraUserData fromJson (const qls::json::Json& data);
};

//==============================================================================
/** Outcome of a login, refresh or social-login call. */
struct QlsLoginResultData
{
    enum Result
    {
        success = 0,
        refused = 1,
        versionRefused = 2,
        networkError = 3,
        serverError = 4,
        abandoned = 5,
        socialPending = 6,
        tokenTooShortLived = 7
    };

    static constexpr juce::int64 minimumTimeToLiveMs = 15000;

    int result = serverError;
    juce::int64 expiry = -1;
    juce::String tokenHeader;
    juce::String refreshToken;
    juce::String username;
    juce::String message;

    static QlsLoginResultData failure (int result, const juce::String& message = {});

    /** Decodes a successful login reply; never throws. A token living 15 s or less (or without a
        readable expiry) gives result 7, a missing or mistyped field result 4. */
    static QlsLoginResultData fromLoginReply (const qls::json::Json& reply, juce::int64 nowMs);
};
