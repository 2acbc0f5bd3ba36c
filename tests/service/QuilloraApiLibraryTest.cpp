#include "ApiRig.h"
#include "service/QlsMatchData.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    using Fields = std::vector<std::pair<std::string, std::string>>;

    /** Stands in for the user control: a fixed token, and a count of refusals heard. */
    struct FixedTokenSource : public QlsTokenSource
    {
        // One hour of life keeps the token well clear of the staleness limit unless a test
        // overwrites this field.
        QlsAccessToken token { juce::Time::currentTimeMillis() + 3600000, "token:ACCESS-TOKEN-0123456789" };
        std::atomic<int> authFailures { 0 };

        QlsAccessToken getAccessToken() override { return token; }
        void notifyTokenAuthFail() override { ++authFailures; }
    };

    // Builds a token with a chosen remaining life, counted from now. In the tests 5000 and 9000 ms
    // are already treated as stale, although the token has not expired yet, and 3600000 is
    // accepted.
    QlsAccessToken tokenExpiringIn (juce::int64 ms)
    {
        return { juce::Time::currentTimeMillis() + ms, "token:ACCESS-TOKEN-0123456789" };
    }

    /** The text fields of a multipart body in the order sent (file parts left out). */
    Fields textFields (const std::string& body)
    {
        Fields fields;
        const std::string marker = "Content-Disposition: form-data; name=\"";

        // Each search starts one character past the previous hit, so skipping a part with continue
        // still moves the loop forward.
        for (auto at = body.find (marker); at != std::string::npos; at = body.find (marker, at + 1))
        {
            const auto nameStart = at + marker.size();
            const auto nameEnd = body.find ('"', nameStart);

            // A text field has its closing quote followed directly by a blank line, which makes
            // the five characters compared here. In a file part "; filename=" comes after the
            // quote, so the comparison fails and the part is skipped.
            if (body.compare (nameEnd, 5, "\"\r\n\r\n") != 0)
                continue; // a file part: a filename follows the name

            const auto valueStart = nameEnd + 5;
            // The value runs up to the line break and dashes that open the next delimiter. For the
            // limit field this gives the pair "limit" and "20". A value that itself held a line
            // break followed by two dashes would be cut short there.
            fields.emplace_back (body.substr (nameStart, nameEnd - nameStart), body.substr (valueStart, body.find ("\r\n--", valueStart) - valueStart));
        }

        return fields;
    }

    // The Style group is deliberately left without values, since a group with nothing chosen must
    // not appear in the request. Mood has two, which are sent joined by a comma.
    QlsFilterChoices choicesFor (int mode)
    {
        QlsFilterChoices choices;
        choices.matchMode = mode;
        choices.groups = { { "Mood", { "Dark", "Warm" } }, { "Style", {} } };
        return choices;
    }

    // An ApiRig made ready for match requests, with a token source and a real file to upload. The
    // temporary file is deleted together with the rig.
    struct MatchRig : public ApiRig
    {
        FixedTokenSource tokens;
        juce::TemporaryFile upload { ".ogg" };
        static constexpr const char* path = "/api/v5/getRecommendations";

        MatchRig()
        {
            // getMatchesForFile has no token parameter, so the source has to be set before any
            // match is requested.
            api.setTokenSource (&tokens);
            // The content is not real Ogg audio. The client sends the bytes unread, and the upload
            // test looks for exactly this text in the body.
            upload.getFile().replaceWithText ("OggS-not-really");
        }

        // The default tempo of 127.5 is a half on purpose: the request must carry the whole number
        // 128. The host entry shows up in the form as analytics_hostInfo.
        std::unique_ptr<QlsMatchData> match (int mode, juce::String& error, double tempo = 127.5)
        {
            juce::StringPairArray info { false };
            info.set ("hostInfo", "Logic");
            return api.getMatchesForFile (upload.getFile().getFullPathName(), choicesFor (mode), error, info, tempo);
        }
    };

    // Only the second match has a history id of its own, so one reply covers both the inherited id
    // and the one that is kept.
    const std::string twoMatches = R"({"matchHistoryId":"MH-1","Loop":{"Key":"C#m","Tuned":false},
        "Matches":[{"LoopId":"L1","Shift":2,"WaveGraphData":[0.5]},{"LoopId":"L2","matchHistoryId":"OWN"}]})";
}

//==============================================================================
TEST (QuilloraApiMatches, SendsTheFieldsOfEachModeInOrder)
{
    struct Case
    {
        int mode;
        int shiftDown, shiftUp; // 0 = setting left unset
        Fields expected;
    };

    // The plug-in's own version, the one the login sends.
    const auto version = QuilloraApi::pluginVersion.toStdString();

    // Mode 1 asks for harmony with Nonpercussive and is the only one to send a shift range. Modes
    // 2 and 3 both ask for rhythm, but mode 2 leaves out the Percussive field. With no settings
    // the range is [-5,6]; with -2 and 11 stored it becomes [-2,11].
    const Case cases[] = {
        { 1, 0, 0, { { "feature-name", "harmony" }, { "Percussive", "Nonpercussive" }, { "limit", "20" }, { "BPM", "128" }, { "version", version }, { "analytics_hostInfo", "Logic" }, { "shift", "[-5,6]" }, { "Mood", "Dark,Warm" } } },
        { 1, -2, 11, { { "feature-name", "harmony" }, { "Percussive", "Nonpercussive" }, { "limit", "20" }, { "BPM", "128" }, { "version", version }, { "analytics_hostInfo", "Logic" }, { "shift", "[-2,11]" }, { "Mood", "Dark,Warm" } } },
        { 2, 0, 0, { { "feature-name", "rhythm" }, { "limit", "20" }, { "BPM", "128" }, { "version", version }, { "analytics_hostInfo", "Logic" }, { "Mood", "Dark,Warm" } } },
        { 3, 0, 0, { { "feature-name", "rhythm" }, { "Percussive", "Percussive" }, { "limit", "20" }, { "BPM", "128" }, { "version", version }, { "analytics_hostInfo", "Logic" }, { "Mood", "Dark,Warm" } } },
    };

    for (const auto& c : cases)
    {
        MatchRig rig;
        rig.server.on ("POST", MatchRig::path, ScriptedReply::json (twoMatches));

        // Zero stands for an unset value, so the rows with zeros leave both settings alone and
        // exercise the built-in range.
        if (c.shiftDown != 0)
        {
            rig.settings.setValue ("shiftDown", juce::String (c.shiftDown));
            rig.settings.setValue ("shiftUp", juce::String (c.shiftUp));
        }

        juce::String error;
        ASSERT_NE (rig.match (c.mode, error), nullptr) << "mode " << c.mode;

        const auto request = rig.server.requestsTo (MatchRig::path).at (0);
        // Comparing the whole list checks names, values and order at once, and also fails on an
        // extra field such as an empty Style.
        EXPECT_EQ (textFields (request.body), c.expected) << "mode " << c.mode;
        EXPECT_EQ (request.header ("token"), "ACCESS-TOKEN-0123456789");

        const auto fileName = rig.upload.getFile().getFileName().toStdString();
        // The file part is left out by textFields, so its headers and raw content are matched here
        // as one unbroken run of text.
        EXPECT_NE (request.body.find ("name=\"File\"; filename=\"" + fileName + "\"\r\nContent-Type: audio/ogg\r\nContent-Transfer-Encoding: binary\r\n\r\nOggS-not-really\r\n"), std::string::npos);
        EXPECT_TRUE (error.isEmpty());
    }
}

// Decodes the same reply in two modes, because whether a match's shift counts as valid depends on
// the mode of the request and not on the reply.
TEST (QuilloraApiMatches, DecodesTheLoopKeyAndTheMatches)
{
    for (const int mode : { 1, 2 })
    {
        MatchRig rig;
        rig.server.on ("POST", MatchRig::path, ScriptedReply::json (twoMatches));
        juce::String error;
        const auto data = rig.match (mode, error);

        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->sourceFile, rig.upload.getFile().getFullPathName());
        EXPECT_EQ (data->keyName, "C#m");
        // Keys count semitones from C as 1, so C# is 2. The trailing m is reported separately as
        // minor.
        EXPECT_EQ (data->key, 2);
        EXPECT_TRUE (data->minor);
        EXPECT_EQ (data->tuned, 0);
        // A match reply has no paging, so index and total stay at -1; the page test shows them
        // filled in.
        EXPECT_EQ (data->index, -1);
        EXPECT_EQ (data->total, -1);
        ASSERT_EQ (data->matches.size(), 2u);
        // L1 has no id and takes "MH-1" from the top of the reply, while L2 keeps its own "OWN".
        EXPECT_EQ (data->matches[0]->matchHistoryId, "MH-1");
        EXPECT_EQ (data->matches[1]->matchHistoryId, "OWN");
        EXPECT_EQ (data->matches[0]->shiftValid, mode == 1);
        EXPECT_EQ (data->matches[0]->shiftSource, mode == 1 ? "ai" : "");
    }
}

// Every row must return no data, but the error text is set only for the two login problems. The
// other failures leave it empty and are told apart by the log.
TEST (QuilloraApiMatches, FailuresGiveNoDataAndSetTheErrorOnlyWhereNamed)
{
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        juce::int64 tokenLifeMs;
        int mode;
        size_t requestsSent;
        const char* error;
        int authFailures;
        const char* logged;
    };

    // The stale token and the unknown mode stop before anything is sent, hence zero requests
    // despite a good reply being queued. Only the 401 reaches the token source as a refusal. In
    // the bad wave graph an array sits where a number belongs, so decoding throws and the whole
    // reply is dropped.
    const Case cases[] = {
        { "stale token", ScriptedReply::json (twoMatches), 5000, 1, 0, "Login failed - could not authenticate to match server.", 0, nullptr },
        { "refused token", ScriptedReply::json ("{}", 401), 3600000, 1, 1, "Authentication expired", 1, "Authentication expired unexpectedly during matching." },
        { "server error", ScriptedReply::json ("{}", 500), 3600000, 1, 1, "", 0, "Get matches returned error code aborting." },
        { "no matches", ScriptedReply::json (R"({"Loop":{"Key":"C"}})"), 3600000, 2, 1, "", 0, "No Matches Returned by API." },
        { "bad wave graph", ScriptedReply::json (R"({"Matches":[{"WaveGraphData":[[1]]}]})"), 3600000, 2, 1, "", 0, "Exception whilst decoding matches" },
        { "unknown mode", ScriptedReply::json (twoMatches), 3600000, 4, 0, "", 0, "The AI is not currently capable of supporting multi match strategies" },
    };

    for (const auto& c : cases)
    {
        MatchRig rig;
        // Replacing the token after construction works because the source hands out the field's
        // current value at each request.
        rig.tokens.token = tokenExpiringIn (c.tokenLifeMs);
        rig.server.on ("POST", MatchRig::path, c.reply);
        CapturingLogger log;
        juce::String error;

        EXPECT_EQ (rig.match (c.mode, error), nullptr) << c.name;
        EXPECT_EQ (rig.server.requests().size(), c.requestsSent) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
        EXPECT_EQ (rig.tokens.authFailures.load(), c.authFailures) << c.name;

        // A null entry means only that the row makes no claim about the log, not that the log must
        // be empty.
        if (c.logged != nullptr)
        {
            EXPECT_EQ (log.count (c.logged), 1) << c.name;
        }
    }
}

TEST (QuilloraApiMatches, AMissingFileSendsNothing)
{
    MatchRig rig;
    CapturingLogger log;
    juce::String error;
    // A sibling of the temporary file gives a path in a folder that exists, so the file alone is
    // what is missing.
    const auto missing = rig.upload.getFile().getSiblingFile ("gone.ogg").getFullPathName();

    EXPECT_EQ (rig.api.getMatchesForFile (missing, choicesFor (1), error, {}, 120.0), nullptr);
    EXPECT_EQ (log.count ("Tried to get matches for non-existent file: " + missing), 1);
    EXPECT_TRUE (rig.server.requests().empty());
    EXPECT_TRUE (error.isEmpty());
}

//==============================================================================
TEST (QuilloraApiPages, SendTheirParametersAndDecodeThePage)
{
    ApiRig rig;
    // The total comes as a text and the index as a number; both must be decoded to integers.
    const auto page = ScriptedReply::json (R"({"data":{"total":"61","index":30,"loops":[{"LoopId":"A"},{"LoopId":"B"}]}})");
    rig.server.on ("GET", "/api/v5/favourites", page);
    rig.server.on ("GET", "/api/v5/dragOutHistory", page);
    const std::vector<QlsFilterGroup> groups { { "Mood", { "Dark", "Warm" } }, { "Style", {} }, { "Instrument", { "Bass" } } };
    const auto token = tokenExpiringIn (3600000);

    const auto favourites = rig.api.getFavouritesPage (token, groups, 2, 30);
    const auto history = rig.api.getDragOutHistoryPage (token, groups, 0, 30, "MH 9");
    const auto historyWithoutId = rig.api.getDragOutHistoryPage (token, {}, 1, 30, {});

    ASSERT_NE (favourites, nullptr);
    EXPECT_EQ (favourites->total, 61);
    EXPECT_EQ (favourites->index, 30);
    ASSERT_EQ (favourites->matches.size(), 2u);
    EXPECT_EQ (favourites->matches[1]->loopId, "B");
    // A page has no history id at its top to pass down, so a match without one stays empty.
    EXPECT_TRUE (favourites->matches[0]->matchHistoryId.isEmpty());
    ASSERT_NE (history, nullptr);

    const auto requests = rig.server.requests();
    ASSERT_EQ (requests.size(), 3u);
    // The parameters travel in the body even though this is a GET. The comma between values is
    // encoded as %2C, and the Style group disappears because nothing is chosen in it.
    EXPECT_EQ (requests[0].body, "Mood=Dark%2CWarm&Instrument=Bass&pageNo=2&perPage=30");
    EXPECT_EQ (requests[1].body, "Mood=Dark%2CWarm&Instrument=Bass&pageNo=0&perPage=30&MatchHistoryId=MH%209");
    // With no groups and an empty history id only the paging remains; an empty MatchHistoryId must
    // not be sent.
    EXPECT_EQ (requests[2].body, "pageNo=1&perPage=30");
    EXPECT_EQ (requests[0].header ("token"), "ACCESS-TOKEN-0123456789");
}

TEST (QuilloraApiPages, FailuresGiveNoPage)
{
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        juce::int64 tokenLifeMs;
        size_t requestsSent;
        int authFailures;
        const char* logged;
    };

    // Nine seconds of life is still too little, so the first row sends nothing. An empty list of
    // loops is not among the failures: the third row fails because the loops entry is absent
    // altogether.
    const Case cases[] = {
        { "stale token", ScriptedReply::json (R"({"data":{"loops":[]}})"), 9000, 0, 0, nullptr },
        { "refused token", ScriptedReply::json ("{}", 401), 3600000, 1, 1, "Authentication expired unexpectedly during favourites call." },
        { "no loops", ScriptedReply::json (R"({"data":{"total":0}})"), 3600000, 1, 0, "No Favourites Returned by API." },
        { "server error", ScriptedReply::json ("{}", 503), 3600000, 1, 0, nullptr },
    };

    for (const auto& c : cases)
    {
        ApiRig rig;
        FixedTokenSource tokens;
        // The page calls take their token as an argument, so the source is set here only to count
        // the refusal that follows a 401.
        rig.api.setTokenSource (&tokens);
        rig.server.on ("GET", "/api/v5/favourites", c.reply);
        CapturingLogger log;

        EXPECT_EQ (rig.api.getFavouritesPage (tokenExpiringIn (c.tokenLifeMs), {}, 0, 30), nullptr) << c.name;
        EXPECT_EQ (rig.server.requests().size(), c.requestsSent) << c.name;
        EXPECT_EQ (tokens.authFailures.load(), c.authFailures) << c.name;

        if (c.logged != nullptr)
        {
            EXPECT_EQ (log.count (c.logged), 1) << c.name;
        }
    }

    // Drag-out history has its own wording in the log, so its missing loops are checked apart from
    // the favourites table.
    ApiRig rig;
    rig.server.on ("GET", "/api/v5/dragOutHistory", ScriptedReply::json ("{}"));
    CapturingLogger log;
    EXPECT_EQ (rig.api.getDragOutHistoryPage (tokenExpiringIn (3600000), {}, 0, 30, {}), nullptr);
    EXPECT_EQ (log.count ("No Historic drag-outs Returned by API."), 1);
}

//==============================================================================
TEST (QuilloraApiRecords, SendTheirFormsAndLogRefusals)
{
    ApiRig rig;
    rig.server.on ("POST", "/api/v5/favourites", ScriptedReply::json ("{}", 201));
    rig.server.on ("DELETE", "/api/v5/favourites/123", ScriptedReply::json ("{}", 204));
    rig.server.on ("POST", "/api/v5/dragOutHistory", ScriptedReply::json ("{}", 500));
    const auto token = tokenExpiringIn (3600000);
    CapturingLogger log;

    rig.api.addFavourite (token, "123", -3);
    rig.api.removeFavourite (token, "123");
    rig.api.recordDragOut (token, "123", "MH-1", 119.6, -2.5);
    // The route is scripted in its encoded form, which is how the path has to arrive at the
    // server.
    rig.server.on ("DELETE", "/api/v5/favourites/a%2Fb%20c%3Fd%23e%25", ScriptedReply::json ("{}"));
    // Each reserved character must be escaped: the slash as %2F, the space as %20, then %3F, %23
    // and %25. Left as it is, the slash would split the path and the question mark would start a
    // query.
    rig.api.removeFavourite (token, "a/b c?d#e%");

    const auto requests = rig.server.requests();
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests[0].body, "loopId=123&Shift=-3");
    EXPECT_EQ (requests[1].method, "DELETE");
    EXPECT_EQ (requests[1].path, "/api/v5/favourites/123");
    EXPECT_EQ (requests[1].body, "");
    // Tempo and shift are sent as whole numbers: 119.6 becomes 120, and the half in -2.5 goes to
    // -2 rather than -3.
    EXPECT_EQ (requests[2].body, "loopId=123&matchHistoryId=MH-1&bpm=120&shift=-2");
    EXPECT_EQ (requests[2].header ("token"), "ACCESS-TOKEN-0123456789");

    // A loop id is one path segment, whatever characters it holds.
    EXPECT_EQ (requests[3].method, "DELETE");
    EXPECT_EQ (requests[3].path, "/api/v5/favourites/a%2Fb%20c%3Fd%23e%25");
    EXPECT_EQ (log.count ("Failed to record remove Favourite"), 1);

    EXPECT_EQ (log.count ("Failed to record new favourite"), 0);
    EXPECT_EQ (log.count ("Failed to record remove Favourite, non 2xx response. 123"), 1);
    EXPECT_EQ (log.count ("Failed to record drag-out history, non 2xx response. 123 MH-1"), 1);
}

// A stale token makes each recording call write its own log line and give up, while a purchase
// reports failure through its result. The default token in the second purchase is turned down in
// the same way.
TEST (QuilloraApiRecords, AStaleTokenSendsNothing)
{
    ApiRig rig;
    CapturingLogger log;
    const auto stale = tokenExpiringIn (5000);

    rig.api.addFavourite (stale, "1", 0);
    rig.api.removeFavourite (stale, "1");
    rig.api.recordDragOut (stale, "1", "MH", 120.0, 0.0);
    EXPECT_FALSE (rig.api.purchaseMatch (stale, "1").success);
    EXPECT_FALSE (rig.api.purchaseMatch ({}, "1").success);

    // One check after all five calls is enough, since the server keeps every request it receives.
    EXPECT_TRUE (rig.server.requests().empty());
    EXPECT_EQ (log.count ("failed to record Favourite Add due to stale token"), 1);
    EXPECT_EQ (log.count ("failed to record Favourite Delete due to stale token"), 1);
    EXPECT_EQ (log.count ("failed to record dragout history due to stale token"), 1);
}

//==============================================================================
TEST (QuilloraApiPurchase, ReportsTheOutcome)
{
    struct Case
    {
        ScriptedReply reply;
        bool success;
        const char* url;
        const char* message;
    };

    // The message is passed on for a 400 but not for a 402, even though that reply has one too. A
    // 200 without the data entry is not a success either.
    const Case cases[] = {
        { ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full.wav"}})"), true, "https://cdn/full.wav", "" },
        { ScriptedReply::json (R"({"message":"Not enough points"})", 400), false, "", "Not enough points" },
        { ScriptedReply::json (R"({"message":"Payment required"})", 402), false, "", "" },
        { ScriptedReply::json (R"({"nodata":true})"), false, "", "" },
    };

    for (const auto& c : cases)
    {
        ApiRig rig;
        rig.server.on ("POST", "/api/v5/purchase", c.reply);
        const auto result = rig.api.purchaseMatch (tokenExpiringIn (3600000), "L 7");

        EXPECT_EQ (result.success, c.success) << c.reply.status;
        EXPECT_EQ (result.newAudioUrl, c.url) << c.reply.status;
        EXPECT_EQ (result.message, c.message) << c.reply.status;
        EXPECT_EQ (rig.server.requests().at (0).body, "loopId=L%207");
    }
}

//==============================================================================
TEST (QuilloraApiFilters, DecodesTheCriteriaAndSendsTheTokenAsGiven)
{
    ApiRig rig;
    rig.server.on ("GET", "/api/v5/filters", ScriptedReply::json (R"([{"name":"Mood","values":["Warm","dark"]},{"name":"Tempo","values":["x"]}])"));
    const auto criteria = rig.api.getFilterCriteria (tokenExpiringIn (1000));

    ASSERT_EQ (criteria.groups.size(), 1u);
    // The values come back sorted without regard to case. A plain character comparison would have
    // put "Warm" before "dark". The Tempo group has been dropped, which leaves one group.
    EXPECT_EQ (criteria.groups[0].values, juce::StringArray ({ "dark", "Warm" }));
    // The call leaves this flag false even after a good reply, so it cannot be used to tell
    // success from failure here.
    EXPECT_FALSE (criteria.received);
    EXPECT_EQ (rig.server.requests().at (0).header ("token"), "ACCESS-TOKEN-0123456789");

    ApiRig malformed;
    // The second group has no name, and that discards the whole reply, including the valid Mood
    // group before it.
    malformed.server.on ("GET", "/api/v5/filters", ScriptedReply::json (R"([{"name":"Mood","values":["a"]},{"values":[]}])"));
    EXPECT_TRUE (malformed.api.getFilterCriteria (tokenExpiringIn (1000)).groups.empty());
}

TEST (QlsMatchDataKeys, ParseKeyName)
{
    struct Case
    {
        const char* text;
        int key;
        bool minor;
        const char* stripped;
    };

    // With C as 1, E is 5 and the flat takes "Ebmin" down to 4. "Hm" and "H#" name no known note
    // and give 0, yet their suffixes are still recognised and removed. "Dorian" also gives 0,
    // because a leading D is not enough to make a key.
    const Case cases[] = { { "C#m", 2, true, "C" }, { "Ebmin", 4, true, "E" }, { "f", 6, false, "f" }, { "Hm", 0, true, "H" }, { "H#", 0, false, "H" }, { "", 0, false, "" }, { "Dorian", 0, false, "Dorian" } };

    for (const auto& c : cases)
    {
        QlsMatchData data;
        // parseKeyName strips the accidental and the minor suffix from the string it is given, so
        // each case needs its own copy, while keyName must keep the full original text.
        juce::String text (c.text);
        QlsMatchData::parseKeyName (data, text);
        EXPECT_EQ (data.keyName, c.text);
        EXPECT_EQ (data.key, c.key) << c.text;
        EXPECT_EQ (data.minor, c.minor) << c.text;
        EXPECT_EQ (text, c.stripped) << c.text;
    }
}
