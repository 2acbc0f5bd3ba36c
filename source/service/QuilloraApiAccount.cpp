// The account calls of QuilloraApi: nonce and login, refresh, social login, user data, analytics.
// Every exchange that carries a password hash, a nonce, a refresh or an access token in either
// body is marked sensitive, so that no credential reaches the log file.

#include "QuilloraApi.h"

#include "service/QlsHmac.h"

namespace
{
    // Milliseconds since the epoch. The login replies are decoded with this time, and
    // tokenIsUsable in the library calls judges a token by the same clock.
    juce::int64 nowMs()
    {
        return juce::Time::currentTimeMillis();
    }

    // Builds a text-only multipart form with a fresh boundary. The fields keep the order of the
    // list: the nonce request passes one pair, the login request four.
    QlsMultipartForm makeForm (std::initializer_list<std::pair<juce::String, juce::String>> fields)
    {
        QlsMultipartForm form;
        form.boundary = QlsMultipartForm::makeBoundary();
        form.fields.assign (fields.begin(), fields.end());
        return form;
    }
}

QuilloraApi::LoginResultData QuilloraApi::login (const juce::String& user, const juce::String& password)
{
    // Runs before anything is sent: when the versions do not fit, neither the user name nor a hash
    // leaves the plug-in, and negotiateApiVersion has told the user why.
    if (! negotiateApiVersion())
        return LoginResultData::failure (LoginResultData::versionRefused);

    juce::String nonce, nonceId;
    {
        // The block ends this request before the login request is made; only the nonce and its id
        // outlive it.
        QlsHttpRequest request (apiUrl ("auth/getNonce"), {}, {}, makeForm ({ { "user", user } }));
        request.setSensitive (true);
        const auto status = request.perform (499);

        // Any 4xx means the service does not accept this user and gets a fixed text for the user;
        // its own reply is read and dropped. Other failures, such as a 500, fall through to
        // serverError.
        if (status >= 400 && status <= 499)
        {
            request.readResponseText();
            return LoginResultData::failure (LoginResultData::refused, "No user found, check for confirmation email");
        }

        if (status != 200)
            return LoginResultData::failure (LoginResultData::serverError);

        // A reply that is not the expected JSON, or lacks "nonce" or "_id", throws here and ends
        // as serverError, so no hash is made from half a nonce.
        try
        {
            const auto reply = request.readJsonResponse();
            nonce = qls::json::toString (reply.at ("nonce"));
            nonceId = qls::json::toString (reply.at ("_id"));
        }
        catch (const std::exception&)
        {
            juce::Logger::writeToLog ("Exception during token generation.");
            return LoginResultData::failure (LoginResultData::serverError);
        }
    }

    // The password itself is never a form field: the service gets this HMAC and the nonce's id,
    // from which it can find the nonce that was used.
    const auto hash = qls::hmacSha256Hex (password, nonce);

    // The service expects the nonce's id under "nonce", not the nonce itself.
    QlsHttpRequest request (apiUrl ("auth/login"), {}, {}, makeForm ({ { "user", user }, { "hash", hash }, { "nonce", nonceId }, { "version", pluginVersion } }));
    request.setSensitive (true);
    const auto status = request.perform (499);

    if (status >= 400 && status <= 499)
    {
        request.readResponseText();
        return LoginResultData::failure (LoginResultData::refused, "User details not recognized");
    }

    if (status != 200)
        return LoginResultData::failure (LoginResultData::serverError);

    return LoginResultData::fromLoginReply (request.readJsonResponse(), nowMs());
}

// Trades the stored refresh token for a new session, decoded just as a login is. No version check
// is made here.
QuilloraApi::LoginResultData QuilloraApi::refreshSession (const RefreshToken& token)
{
    QlsHttpRequest request (apiUrl ("auth/refreshsession"), {}, {}, makeForm ({ { "user", token.username }, { "token", token.refreshToken } }));
    request.setSensitive (true);
    const auto status = request.perform (299);

    if (status == 200)
        return LoginResultData::fromLoginReply (request.readJsonResponse(), nowMs());

    // Only 400 counts as a refusal of the token. Unlike in login, another 4xx such as 401 or 404
    // is reported as serverError.
    return LoginResultData::failure (status == 400 ? LoginResultData::refused : LoginResultData::serverError);
}

//==============================================================================
int QuilloraApi::storeSocialLoginToken (const juce::String& socialId)
{
    // false makes the keys case-sensitive, so "pluginId" is kept exactly as written.
    juce::StringPairArray fields { false };
    fields.set ("pluginId", socialId);

    // The id is what later fetches the session: kept out of the log like a token.
    QlsHttpRequest request (apiUrl ("auth/storeSocialLoginToken"), {}, {}, fields);
    request.setSensitive (true);
    return request.perform (299) == 200 ? LoginResultData::socialPending : LoginResultData::serverError;
}

// One poll for the id that storeSocialLoginToken registered. A 200 with a "token" is the finished
// login; a 200 without one, or a 300, means pending, so the caller may ask again; any other status
// is serverError.
QuilloraApi::LoginResultData QuilloraApi::checkSocialLogin (const juce::String& socialId, bool lastCall)
{
    juce::StringPairArray fields { false };
    fields.set ("pluginId", socialId);
    fields.set ("lastCall", lastCall ? "true" : "false");

    QlsHttpRequest request (apiUrl ("auth/checkSocialLogin"), {}, {}, fields);
    request.setSensitive (true);

    // The last call only tells the service that polling ends. Its reply is not looked at, so even
    // a login finished at this moment is returned as abandoned.
    if (lastCall)
    {
        request.perform (299);
        return LoginResultData::failure (LoginResultData::abandoned);
    }

    const auto status = request.perform (399);

    if (status == 200)
    {
        const auto reply = request.readJsonResponse();

        // Status 200 alone does not prove a login: the reply must be an object holding "token"
        // before it is decoded as a session.
        if (reply.is_object() && reply.contains ("token"))
            return LoginResultData::fromLoginReply (reply, nowMs());

        return LoginResultData::failure (LoginResultData::socialPending);
    }

    if (status == 300)
        return LoginResultData::failure (LoginResultData::socialPending);

    return LoginResultData::failure (LoginResultData::serverError);
}

//==============================================================================
QuilloraUserData QuilloraApi::getUserData (const QlsAccessToken& token)
{
    // Every failure, whether a status other than 200 or a reply without "data", gives a default
    // QuilloraUserData; the caller cannot tell which it was.
    QlsHttpRequest request (apiUrl ("getUser"), {}, { token.tokenHeader }, "", HttpMethod::GET);

    if (request.perform (299) != 200)
        return {};

    try
    {
        return QuilloraUserData::fromJson (request.readJsonResponse().at ("data"));
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("Exception during QuilloraApi::getUserData");
    }

    return {};
}

void QuilloraApi::sendPluginAnalytics (const juce::StringPairArray& pairs, const QlsAccessToken& token)
{
    // The pairs become one flat JSON object whose values are all strings, numbers included: a
    // value of 48000 is sent as "48000". The status is ignored, so a lost report goes unnoticed by
    // the caller.
    auto object = qls::json::Json::object();

    for (int i = 0; i < pairs.size(); ++i)
        object[pairs.getAllKeys()[i].toStdString()] = pairs.getAllValues()[i].toStdString();

    QlsHttpRequest request (apiUrl ("pluginAnalytics"), {}, { token.tokenHeader, "Content-Type: application/json" }, qls::json::dumpCompact (object), HttpMethod::POST);
    request.perform (299);
}
