// The library calls of QuilloraApi: filter criteria, matching an uploaded recording, the
// favourites and drag-out history pages, the favourite and drag-out records, and purchases.

#include "QuilloraApi.h"

#include "service/QlsMatchData.h"

namespace
{
    bool tokenIsUsable (const QlsAccessToken& token)
    {
        return token.isUsable (juce::Time::currentTimeMillis());
    }

    // Rounds to the nearest whole number, so a tempo of 127.6 goes out as "128" and the service
    // gets no fraction.
    juce::String decimal (double value)
    {
        return juce::String (juce::roundToInt (value));
    }

    const juce::StringArray waveGraphKey { "WaveGraphData" };
}

//==============================================================================
QlsFilterCriteria QuilloraApi::getFilterCriteria (const QlsAccessToken& token)
{
    // No usability check precedes this request, unlike the calls below. A status other than 200
    // and a std::exception while reading or decoding both end in empty criteria.
    QlsHttpRequest request (apiUrl ("filters"), {}, { token.tokenHeader }, "", HttpMethod::GET);

    if (request.perform (299) != 200)
        return {};

    try
    {
        return QlsFilterCriteria::fromReply (request.readJsonResponse());
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("Exception during QuilloraApi::getFilterCriteria");
    }

    return {};
}

//==============================================================================
std::unique_ptr<QlsMatchData> QuilloraApi::getMatchesForFile (const juce::String& path, const QlsFilterChoices& choices, juce::String& errorText, const juce::StringPairArray& clientInformation, double tempo)
{
    // The pointer is loaded once, so the null test, the token request and the later 401 report all
    // concern the same object. Without a source the default token has an empty header, which
    // isUsable refuses, and the call ends with the login message.
    auto* source = tokenSource.load();
    const auto token = source != nullptr ? source->getAccessToken() : QlsAccessToken {};

    if (! tokenIsUsable (token))
    {
        errorText = "Login failed - could not authenticate to match server.";
        return nullptr;
    }

    auto data = std::make_unique<QlsMatchData>();
    data->sourceFile = path;
    data->index = -1;
    data->total = -1;

    // Only an absolute path becomes a real juce::File, since a relative one would be resolved
    // against the working directory. A default File does not exist on disk, so a bad path takes
    // the same exit as a deleted recording, with errorText untouched.
    const auto file = path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (! file.existsAsFile())
    {
        juce::Logger::writeToLog ("Tried to get matches for non-existent file: " + path);
        return nullptr;
    }

    juce::Logger::writeToLog ("-- Get Matches for File " + path);

    // Last point to stop before the blocking upload; a thread asked to exit gets nullptr and the
    // unique_ptr releases data.
    if (juce::Thread::currentThreadShouldExit())
        return nullptr;

    // Mode 1 asks for harmony with "Nonpercussive", mode 3 for rhythm with "Percussive", and mode
    // 2 for rhythm with no "Percussive" field at all. Other values must be refused here, because
    // the tests below look only for 1 and 2 and would treat a 0 or a 4 like mode 3.
    const auto mode = choices.matchMode;

    if (mode < 1 || mode > 3)
    {
        juce::Logger::writeToLog ("The AI is not currently capable of supporting multi match strategies");
        return nullptr;
    }

    QlsMultipartForm form;
    form.boundary = QlsMultipartForm::makeBoundary();
    auto& fields = form.fields;
    fields.emplace_back ("feature-name", mode == 1 ? "harmony" : "rhythm");

    if (mode != 2)
        fields.emplace_back ("Percussive", mode == 1 ? "Nonpercussive" : "Percussive");

    fields.emplace_back ("limit", "20");
    fields.emplace_back ("BPM", decimal (tempo));
    fields.emplace_back ("version", pluginVersion);

    // The prefix keeps client information apart from the form's own fields: "hostInfo" is sent as
    // "analytics_hostInfo".
    for (int i = 0; i < clientInformation.size(); ++i)
        fields.emplace_back ("analytics_" + clientInformation.getAllKeys()[i], clientInformation.getAllValues()[i]);

    // Only harmony matching sends a transposition range, written as text. With the fallback values
    // it is "[-5,6]", the same span that QlsMatchData::keyShift returns.
    if (mode == 1)
        fields.emplace_back ("shift", "[" + juce::String (settings.getIntValue ("shiftDown", -5)) + "," + juce::String (settings.getIntValue ("shiftUp", 6)) + "]");

    const auto selected = choices.selectedFields();

    // These are appended to a vector, so a filter that repeats an earlier name adds a second field
    // and does not replace the first.
    for (int i = 0; i < selected.size(); ++i)
        fields.emplace_back (selected.getAllKeys()[i], selected.getAllValues()[i]);

    form.files.push_back ({ "File", file.getFileName(), "audio/ogg", file });

    QlsHttpRequest request (apiUrl ("getRecommendations"), {}, { token.tokenHeader }, form);
    const auto status = request.perform (299);

    // Only 200 counts as success; another 2xx status falls through to the error log at the end.
    if (status == 200)
    {
        if (juce::Thread::currentThreadShouldExit())
            return nullptr;

        try
        {
            const auto reply = request.readJsonResponse (waveGraphKey);

            if (reply.is_object() && reply.contains ("Loop") && reply.at ("Loop").is_object())
            {
                const auto& loop = reply.at ("Loop");

                if (loop.contains ("Key"))
                {
                    auto keyText = qls::json::readString (loop, "Key");
                    QlsMatchData::parseKeyName (*data, keyText);
                }

                // The key is tested first because readBool gives false for a missing one, which
                // would turn the default of 1 into 0. A reply without "Loop" is still accepted and
                // leaves key at 0, tuned at 1 and beatsPerBar at 0.
                if (loop.contains ("Tuned"))
                    data->tuned = qls::json::readBool (loop, "Tuned") ? 1 : 0;

                if (loop.contains ("BeatsPerBar"))
                    data->beatsPerBar = qls::json::readInt (loop, "BeatsPerBar");
            }

            // A body that is not an object, or has no "Matches", gives no result at all, whereas a
            // null list gives a result with no matches.
            if (! reply.is_object() || ! reply.contains ("Matches"))
            {
                juce::Logger::writeToLog ("No Matches Returned by API.");
                return nullptr;
            }

            // The reply's own id covers elements that bring none. If decodeList throws on a bad
            // element, the catch below returns nullptr, so matches already appended are dropped
            // too.
            QlsMatch::decodeList (reply.at ("Matches"), qls::json::readString (reply, "matchHistoryId"), data->matches);

            if (mode == 1)
            {
                for (auto& match : data->matches)
                {
                    match->shiftValid = true;
                    match->shiftSource = "ai";
                }
            }
        }
        catch (const std::exception&)
        {
            juce::Logger::writeToLog ("Exception whilst decoding matches");
            return nullptr;
        }

        return data;
    }

    // The token passed the local expiry test, yet the service refused it, so its source has to
    // hear of it. errorText is set only here and for an unusable token; nullptr with an untouched
    // text means some other failure.
    if (status == 401)
    {
        juce::Logger::writeToLog ("Authentication expired unexpectedly during matching.");

        if (source != nullptr)
            source->notifyTokenAuthFail();

        errorText = "Authentication expired";
        return nullptr;
    }

    juce::Logger::writeToLog ("Get matches returned error code aborting.");
    return nullptr;
}

//==============================================================================
std::unique_ptr<QlsMatchData> QuilloraApi::getFavouritesPage (const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize)
{
    return getPage ("favourites", token, groups, pageNumber, pageSize, {}, "No Favourites Returned by API.");
}

std::unique_ptr<QlsMatchData> QuilloraApi::getDragOutHistoryPage (const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize, const juce::String& matchHistoryId)
{
    return getPage ("dragOutHistory", token, groups, pageNumber, pageSize, matchHistoryId, "No Historic drag-outs Returned by API.");
}

// Favourites and history differ only in path, history id and log text. An unusable token, a bad
// status, missing loops and a failed decode all return nullptr, so the caller cannot tell them
// apart.
std::unique_ptr<QlsMatchData> QuilloraApi::getPage (const char* path, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int pageNumber, int pageSize, const juce::String& matchHistoryId, const char* noLoopsLog)
{
    if (! tokenIsUsable (token))
        return nullptr;

    QlsFilterChoices choices;
    choices.groups = groups;
    auto parameters = choices.selectedFields();
    // Set after the filter fields, so on an equal name the paging value replaces the filter's.
    parameters.set ("pageNo", juce::String (pageNumber));
    parameters.set ("perPage", juce::String (pageSize));

    // getFavouritesPage passes an empty id, so its request carries no "MatchHistoryId".
    if (matchHistoryId.isNotEmpty())
        parameters.set ("MatchHistoryId", matchHistoryId);

    QlsHttpRequest request (apiUrl (path), parameters, { token.tokenHeader }, "", HttpMethod::GET);
    const auto status = request.perform (299);

    if (status == 401)
    {
        juce::Logger::writeToLog ("Authentication expired unexpectedly during favourites call.");

        if (auto* source = tokenSource.load())
            source->notifyTokenAuthFail();

        return nullptr;
    }

    if (status != 200)
        return nullptr;

    try
    {
        const auto reply = request.readJsonResponse (waveGraphKey);
        // envelope points into reply, so reply must stay alive and unchanged until decodeList has
        // run.
        const auto* envelope = reply.is_object() && reply.contains ("data") ? &reply.at ("data") : nullptr;

        if (envelope == nullptr || ! envelope->is_object() || ! envelope->contains ("loops"))
        {
            juce::Logger::writeToLog (noLoopsLog);
            return nullptr;
        }

        auto data = std::make_unique<QlsMatchData>();
        // readInt gives 0 for a missing number, so a page without "total" or "index" reports 0
        // here, not the default -1 that match results keep.
        data->total = qls::json::readInt (*envelope, "total");
        data->index = qls::json::readInt (*envelope, "index");
        QlsMatch::decodeList (envelope->at ("loops"), {}, data->matches);
        return data;
    }
    catch (const std::exception&)
    {
        // A page that does not decode is as good as none; the list tells the user.
        juce::Logger::writeToLog (juce::String ("Exception whilst decoding ") + path + " page");
    }

    return nullptr;
}

//==============================================================================
void QuilloraApi::addFavourite (const QlsAccessToken& token, const juce::String& loopId, int shift)
{
    if (! tokenIsUsable (token))
    {
        juce::Logger::writeToLog ("failed to record Favourite Add due to stale token");
        return;
    }

    juce::StringPairArray fields { false };
    fields.set ("loopId", loopId);
    fields.set ("Shift", juce::String (shift));

    QlsHttpRequest request (apiUrl ("favourites"), {}, { token.tokenHeader }, fields);
    const auto status = request.perform (299);

    // Any 2xx status passes, so a 201 is not logged as a failure. The log is the only trace of a
    // failed record, as nothing is returned.
    if (status < 200 || status > 299)
        juce::Logger::writeToLog ("Failed to record new favourite, non 2xx response. " + loopId);
}

void QuilloraApi::removeFavourite (const QlsAccessToken& token, const juce::String& loopId)
{
    if (! tokenIsUsable (token))
    {
        juce::Logger::writeToLog ("failed to record Favourite Delete due to stale token");
        return;
    }

    // The id is one path segment whatever it holds: a "/", "?" or "#" in it must not change the
    // address.
    QlsHttpRequest request (apiUrl ("favourites") + "/" + juce::URL::addEscapeChars (loopId, false), {}, { token.tokenHeader }, "", HttpMethod::DELETE);

    if (request.perform (299) != 200)
        juce::Logger::writeToLog ("Failed to record remove Favourite, non 2xx response. " + loopId);
}

void QuilloraApi::recordDragOut (const QlsAccessToken& token, const juce::String& loopId, const juce::String& matchHistoryId, double tempo, double shift)
{
    if (! tokenIsUsable (token))
    {
        juce::Logger::writeToLog ("failed to record dragout history due to stale token");
        return;
    }

    juce::StringPairArray fields { false };
    fields.set ("loopId", loopId);
    // Sent even when the id is empty, unlike in getPage.
    fields.set ("matchHistoryId", matchHistoryId);
    fields.set ("bpm", decimal (tempo));
    fields.set ("shift", decimal (shift));

    QlsHttpRequest request (apiUrl ("dragOutHistory"), {}, { token.tokenHeader }, fields);

    if (request.perform (299) != 200)
        juce::Logger::writeToLog ("Failed to record drag-out history, non 2xx response. " + loopId + " " + matchHistoryId);
}

//==============================================================================
QlsPurchaseResult QuilloraApi::purchaseMatch (const QlsAccessToken& token, const juce::String& loopId)
{
    // The default result is a failure without a message. The caller gets it for an unusable token
    // and for any status other than 200 and 400.
    QlsPurchaseResult result;

    if (! tokenIsUsable (token))
        return result;

    juce::StringPairArray fields { false };
    fields.set ("loopId", loopId);

    QlsHttpRequest request (apiUrl ("purchase"), {}, { token.tokenHeader }, fields);
    // The other calls in this group pass 299; this one passes 400 and is also the one that reads
    // the body of a 400 reply.
    const auto status = request.perform (400);

    try
    {
        if (status == 200)
        {
            const auto reply = request.readJsonResponse();
            // at() throws when "data" is missing, while readString merely gives "". Success
            // therefore means a 200 reply with a "data" member, and newAudioUrl may still be
            // empty.
            const auto& data = reply.at ("data");
            result.newAudioUrl = qls::json::readString (data, "newAudioUrl");
            result.success = true;
        }
        else if (status == 400)
        {
            // success stays false, so the message is what tells a refusal from other failures; it
            // is empty when the reply has no readable "message".
            result.message = qls::json::readString (request.readJsonResponse(), "message");
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog ("exception during QuilloraApi::purchaseMatch");
        // Resets whatever was filled in before the throw, so an exception leaves the plain failure
        // result.
        result = {};
    }

    return result;
}
