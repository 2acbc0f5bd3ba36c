/*
 * Decodes version lists, user data and login replies into plain records. Required fields are
 * fetched with at() and toString, so a missing or mistyped one throws; the version and user
 * decoders pass that on, while the login decoder turns it into a result code. The valid flags are
 * set last, so they vouch for a complete decode.
 */
#include "QlsServiceRecords.h"

using qls::json::Json;

juce::String QlsPluginVersions::stripV (const juce::String& version)
{
    return version.removeCharacters ("vV");
}

void QlsPluginVersions::decode (const Json& reply, QlsPluginVersions& out)
{
    // The fields may sit at the top level or inside "message". Both branches are references into
    // reply, so nothing is copied.
    const auto& body = (reply.is_object() && reply.contains ("message")) ? reply.at ("message") : reply;

    out.current = stripV (qls::json::toString (body.at ("current")));

    // Texts are appended, so out should arrive empty. "previous" is read before "active": a bad
    // "active" still leaves the previous versions usable.
    for (const auto& v : body.at ("previous"))
        out.previous.add (stripV (qls::json::toString (v)));

    for (const auto& v : body.at ("active"))
        out.active.add (stripV (qls::json::toString (v)));

    out.valid = true;
}

//==============================================================================
QuilloraUserData QuilloraUserData::fromJson (const Json& data)
{
    QuilloraUserData user;

    if (data.contains ("subscription"))
    {
        const auto status = qls::json::toString (data.at ("subscription").at ("status"));

        // Any other status text leaves the subscription at none.
        if (status == "active")
            user.subscription = active;
        else if (status == "canceled")
            user.subscription = canceled;
    }

    user.isGuest = qls::json::toString (data.at ("role")) == "guest";

    if (data.contains ("availablePoints"))
    {
        const auto& points = data.at ("availablePoints");

        if (! points.is_number())
            throw std::invalid_argument ("availablePoints is not a number");

        user.availablePoints = qls::json::truncateToInt (points.get<double>());
    }

    user.email = qls::json::toString (data.at ("email"));
    user.valid = true;
    return user;
}

//==============================================================================
QlsLoginResultData QlsLoginResultData::failure (int result, const juce::String& message)
{
    QlsLoginResultData r;
    r.result = result;
    r.message = message;
    return r;
}

QlsLoginResultData QlsLoginResultData::fromLoginReply (const Json& reply, juce::int64 nowMs)
{
    QlsLoginResultData r;

    try
    {
        r.tokenHeader = "token:" + qls::json::toString (reply.at ("token"));

        // Despite its name, "expiresIn" is a point in time.
        const auto expiresIn = reply.contains ("expiresIn") && reply.at ("expiresIn").is_string() ? qls::json::toString (reply.at ("expiresIn")) : juce::String();
        // A missing or non-text "expiresIn" parses to 0, which makes ttl equal to -nowMs and leads
        // to tokenTooShortLived.
        r.expiry = qls::json::parseTimestamp (expiresIn);
        const auto ttl = r.expiry - nowMs;
        juce::Logger::writeToLog ("expiry " + expiresIn + "ttl " + juce::String (ttl));

        r.refreshToken = qls::json::toString (reply.at ("refresh_token"));
        r.username = qls::json::toString (reply.at ("username"));

        // 14999 ms is too short, 15000 passes. That exceeds the 10 s isUsable asks for, so an
        // accepted token starts with at least 5 s of use. The token fields stay filled in either
        // case.
        if (ttl < minimumTimeToLiveMs)
        {
            juce::Logger::writeToLog ("Login arrived with sub 15s TTL or no discoverable TTL");
            r.result = tokenTooShortLived;
        }
        else
        {
            r.result = success;
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("Exception during token generation.");
        // Replaces the whole record, so a token read before the failure is not handed out.
        r = failure (serverError);
    }

    return r;
}
