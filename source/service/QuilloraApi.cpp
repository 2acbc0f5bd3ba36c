/*
 * Builds the service's addresses from the configured environment and decides whether this plug-in
 * version may go on to log in. Every API or web address starts from the environment's base, and in
 * development that base comes from settings after a check of its host. Negotiation first probes
 * the service, then compares the plug-in's own version with the outdated ones, and finally looks
 * for the API version in the probe's reply. Problems are told to the user through queued
 * notifications. The client info map has its own lock.
 */
#include "QuilloraApi.h"

#include "core/QlsRandom.h"

const juce::String QuilloraApi::pluginVersion = "v" QLS_VERSION_STRING;
const juce::String QuilloraApi::productSiteUrl = "https://www.quillora.com/";
// Statics in one source file are initialised from top to bottom, so productSiteUrl has to stay
// above this line.
const juce::String QuilloraApi::pluginVersionsPage = productSiteUrl + "plugin-versions/";
const juce::String QuilloraApi::defaultDevApiBase = "http://127.0.0.1:8787/api/";
const juce::String QuilloraApi::defaultDevWebBase = "http://127.0.0.1:8787/";

namespace
{
    struct Bases
    {
        const char* api;
        const char* web;
    };

    constexpr Bases staging { "https://staging-api.quillora.com/api/", "https://staging.quillora.com/" };
    constexpr Bases beta { "https://beta-api.quillora.com/api/", "https://beta.quillora.com/" };
    constexpr Bases production { "https://api.quillora.com/api/", "https://www.quillora.com/" };

    // Lets a base from settings be written with or without its final slash. Paths appended to it
    // should not begin with one.
    juce::String withSlash (const juce::String& base)
    {
        return base.endsWithChar ('/') ? base : base + "/";
    }
}

QuilloraApi::QuilloraApi (QlsSettings& s, QlsUiAccess& ui)
    : settings (s),
      uiAccess (ui)
{
}

void QuilloraApi::setClientInfo (const juce::String& key, const juce::String& value)
{
    const juce::ScopedLock sl (clientInfoLock);
    clientInfo.set (key, value);
}

juce::StringPairArray QuilloraApi::getClientInfo() const
{
    const juce::ScopedLock sl (clientInfoLock);
    // Returns a copy made under the lock, so the caller can walk it while another thread sets
    // values.
    return clientInfo;
}

//==============================================================================
bool QuilloraApi::isAcceptableDevBase (const juce::String& base)
{
    if (base.startsWithIgnoreCase ("https://"))
        return true;

    if (! base.startsWithIgnoreCase ("http://"))
        return false;

    // Plain http carries tokens in the clear: only to a service on this machine.
    const auto rest = base.substring (7);
    // The authority ends at the first slash, question mark or hash, or at the end of the text when
    // there is none.
    const auto authority = rest.substring (0, rest.indexOfAnyOf ("/?#") >= 0 ? rest.indexOfAnyOf ("/?#") : rest.length());

    // In localhost:1@other the text before the first colon looks local, but the connection would
    // go to what follows the "@".
    if (authority.containsChar ('@'))
        return false;

    const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                     : authority.upToFirstOccurrenceOf (":", false, false);
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost") || host == "[::1]";
}

juce::String QuilloraApi::apiBase() const
{
    switch (settings.getEnvironment())
    {
        case QlsSettings::Environment::development:
        {
            const auto base = settings.getValue ("devApiBase", defaultDevApiBase);

            if (isAcceptableDevBase (base))
                return base;

            juce::Logger::writeToLog ("Development API address refused, plain http is for this machine only: " + base);
            return defaultDevApiBase;
        }
        case QlsSettings::Environment::staging:
            return staging.api;
        case QlsSettings::Environment::beta:
            return beta.api;
        case QlsSettings::Environment::production:
            // Production leaves the switch, so a value outside the listed environments also ends
            // up at the production address.
            break;
    }

    return production.api;
}

juce::String QuilloraApi::webBase() const
{
    switch (settings.getEnvironment())
    {
        case QlsSettings::Environment::development:
        {
            const auto base = settings.getValue ("devWebBase", defaultDevWebBase);
            // A refused address falls back to the default here too, but without a log line.
            return isAcceptableDevBase (base) ? base : defaultDevWebBase;
        }
        case QlsSettings::Environment::staging:
            return staging.web;
        case QlsSettings::Environment::beta:
            return beta.web;
        case QlsSettings::Environment::production:
            break;
    }

    return production.web;
}

juce::String QuilloraApi::apiUrl (const juce::String& path) const
{
    // The version segment can be overridden in development alone; the other environments use the
    // built-in apiVersion.
    const auto version = settings.getEnvironment() == QlsSettings::Environment::development
        ? settings.getValue ("apiOverride", apiVersion)
        : juce::String (apiVersion);

    return withSlash (apiBase()) + version + "/" + path;
}

juce::String QuilloraApi::unversionedApiUrl (const juce::String& path) const
{
    return withSlash (apiBase()) + path;
}

juce::String QuilloraApi::webPageUrl (const juce::String& path) const
{
    return withSlash (webBase()) + path;
}

// Removes either scheme and puts https in front, so the result is an https address whichever
// scheme the page constant carries.
juce::String QuilloraApi::updateUrl()
{
    auto page = pluginVersionsPage;

    if (page.startsWith ("http://"))
        page = page.substring (7);

    if (page.startsWith ("https://"))
        page = page.substring (8);

    return "https://" + page;
}

// The id and the provider code become the last two path segments, as in plugin/<id>/GL. A provider
// that is neither facebook nor google gets "AP".
juce::String QuilloraApi::socialLoginPageUrl (const juce::String& socialId, qls::LoginProvider provider) const
{
    const char* code = provider == qls::LoginProvider::facebook ? "FB"
        : provider == qls::LoginProvider::google                ? "GL"
                                                                : "AP";
    return webPageUrl ("plugin/") + socialId + "/" + code;
}

juce::String QuilloraApi::newSocialLoginId()
{
    juce::MemoryBlock bytes (32);
    qls::withSystemRandom ([&bytes] (juce::Random& r)
        { r.fillBitsRandomly (bytes.getData(), bytes.getSize()); });

    // JUCE's encoding starts with the byte count and a dot ("32."); its alphabet has no "/" or
    // "=", but the id is made address-safe whatever the encoder gives.
    const auto encoded = bytes.toBase64Encoding().fromFirstOccurrenceOf (".", false, false);
    // The count prefix has to be gone before the cut, or it would use up part of the 8 characters.
    // Each character carries 6 bits, so the id keeps 48 of the 256 random bits.
    return encoded.removeCharacters ("=").replaceCharacter ('+', '-').replaceCharacter ('/', '_').substring (0, 8);
}

//==============================================================================
int QuilloraApi::compareVersions (const juce::String& a, const juce::String& b)
{
    // The result is 0 when a is older, 1 when both are equal and 2 when a is newer. A text with
    // other characters ranks lowest, and a is tested first, so two such texts give 0 and not 1.
    const auto onlyDigitsAndDots = [] (const juce::String& v)
    { return v.containsOnly ("0123456789."); };

    if (! onlyDigitsAndDots (a))
        return 0;

    if (! onlyDigitsAndDots (b))
        return 2;

    const auto pa = juce::StringArray::fromTokens (a, ".", "");
    const auto pb = juce::StringArray::fromTokens (b, ".", "");

    // Parts compare as numbers of any length: leading zeros dropped, then length, then digits.
    const auto normalised = [] (const juce::String& part)
    {
        const auto trimmed = part.trimCharactersAtStart ("0");
        return trimmed.isEmpty() ? juce::String ("0") : trimmed;
    };

    // Runs to the longer list; an index past the end of a StringArray gives an empty string, which
    // normalises to "0". So "1.2" equals "1.2.0".
    for (int i = 0; i < juce::jmax (pa.size(), pb.size()); ++i)
    {
        const auto x = normalised (pa[i]);
        const auto y = normalised (pb[i]);

        // Without leading zeros, more digits mean a larger number: in "1.10" against "1.9" the
        // lengths 2 and 1 decide, where a plain text comparison would put "10" first. Equal
        // lengths can then be compared as text.
        if (x.length() != y.length())
            return x.length() < y.length() ? 0 : 2;

        if (const auto c = x.compare (y); c != 0)
            return c < 0 ? 0 : 2;
    }

    return 1;
}

void QuilloraApi::notify (const juce::String& message, int kind, bool withUpdateAction)
{
    qls::NotificationData n;
    n.message = message;
    n.kind = kind;

    if (withUpdateAction)
    {
        n.actionText = "Update";
        n.actionUrl = updateUrl();
    }

    uiAccess.queueNotification (n);
}

//==============================================================================
bool QuilloraApi::negotiateApiVersion()
{
    QlsHttpRequest request (unversionedApiUrl ("version"), {}, {}, "", HttpMethod::GET);

    // Any status other than 200 is reported as being offline, and nothing further is asked of the
    // service.
    if (request.perform (299) != 200)
    {
        notify ("Offline, please check your internet connection or contact our support", 0, false);
        return false;
    }

    // A second request, made while the first reply is still unread. If it fails, the lists are
    // empty and the loop below blocks nothing.
    const auto versions = getPluginVersions();
    // "v1.2.3-gabc" becomes "1.2.3". Should other characters remain, compareVersions cannot return
    // 1 and the plug-in does not count as outdated.
    const auto own = QlsPluginVersions::stripV (pluginVersion.upToFirstOccurrenceOf ("-g", false, false));

    for (const auto& previous : versions.previous)
    {
        // The test is for equality: the plug-in is blocked when its own version is listed as
        // previous, not merely because a newer one exists.
        if (compareVersions (previous, own) == 1)
        {
            notify ("Your Quillora plugin is out of date. Please update to the latest version before Login.", 0, true);
            return false;
        }
    }

    const auto reply = request.readJsonResponse();
    // Checks the shape up front so that the get calls below cannot throw on "active". A reply
    // without "active" is still well formed, since "current" may name the version; a reply that
    // failed to parse is not an object and counts as malformed.
    const bool malformed = [&reply]
    {
        if (! reply.is_object())
            return true;

        if (! reply.contains ("active"))
            return false;

        const auto& active = reply.at ("active");
        return ! active.is_array() || ! std::all_of (active.begin(), active.end(), [] (const auto& v)
                   { return v.is_string(); });
    }();

    if (malformed)
    {
        juce::Logger::writeToLog ("Exception during api Version negotiation.");
        notify ("Communication error", 0, true);
        return false;
    }

    if (reply.contains ("active"))
        for (const auto& v : reply.at ("active"))
            if (v.get<std::string>() == apiVersion)
                return true;

    // Reached when "active" is absent or does not list the version; a "current" of another type is
    // passed over, not treated as malformed.
    if (reply.contains ("current") && reply.at ("current").is_string() && reply.at ("current").get<std::string>() == apiVersion)
        return true;

    juce::Logger::writeToLog ("Api version no longer supported by Server");

    if (settings.getValue ("apiOverride", apiVersion) == apiVersion)
    {
        notify ("You must update to continue", 0, true);
        return false;
    }

    juce::Logger::writeToLog ("Api version overridden in settings, forcing plugin to continue despite mismatch.");
    notify ("API defined in settings is not supported by server", 1, true);
    return true;
}

QlsPluginVersions QuilloraApi::getPluginVersions()
{
    QlsPluginVersions versions;
    QlsHttpRequest request (unversionedApiUrl ("plugin_version"), {}, {}, "", HttpMethod::GET);

    if (request.perform (299) != 200)
        return versions;

    try
    {
        QlsPluginVersions::decode (request.readJsonResponse(), versions);
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("Exception during get Latest Plugin version");
        // Texts read before the exception stay in the lists. negotiateApiVersion uses "previous"
        // without looking at valid, so a partial list can still mark the plug-in as outdated.
        versions.valid = false;
    }

    return versions;
}
