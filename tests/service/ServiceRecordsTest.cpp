/*
 * Pins down how replies of the service turn into records: the lenient JSON readers, then matches,
 * user data, login results, plugin versions and filter criteria built from parsed JSON. Two kinds
 * of failure are kept apart throughout. Odd values in optional fields become defaults, often with
 * a log line, whereas faults in required parts throw, give a result code or empty the whole
 * result. Tests that count log lines create a CapturingLogger before decoding, since the counts
 * cover everything the test has triggered up to that point.
 */
#include "service/QlsFilterCriteria.h"
#include "service/QlsMatch.h"
#include "service/QlsServiceRecords.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::json::Json;
using qls::test::CapturingLogger;

TEST (JsonReaders, FollowTheirTypeRules)
{
    CapturingLogger log;
    const auto v = Json::parse (R"({"s":"text","n":2.75,"i":7,"b":true,"ns":"12abc","arr":[1],"neg":"-3.5x","big":1e20,"o":{}})");

    EXPECT_EQ (qls::json::readString (v, "s"), "text");
    EXPECT_EQ (qls::json::readString (v, "missing"), "");
    // A value that is not an object reads like an object without the key.
    EXPECT_EQ (qls::json::readString (Json::array(), "s"), "");
    EXPECT_EQ (qls::json::readString (v, "n"), "");
    // Further names are fallbacks tried in order. On the next line "s" is found first, so "n" is
    // not read and adds no log line to the count below.
    EXPECT_EQ (qls::json::readString (v, "missing", "s"), "text");
    EXPECT_EQ (qls::json::readString (v, "s", "n"), "text");

    EXPECT_TRUE (qls::json::readBool (v, "b"));
    EXPECT_FALSE (qls::json::readBool (v, "missing"));
    EXPECT_FALSE (qls::json::readBool (v, "s"));

    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "n"), 2.75);
    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "i"), 7.0);
    // Texts give the number they begin with: "12abc" is 12 and "-3.5x" is -3.5. A text that begins
    // with none gives 0.
    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "ns"), 12.0);
    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "neg"), -3.5);
    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "s"), 0.0);
    EXPECT_DOUBLE_EQ (qls::json::readNumber (v, "arr"), 0.0);

    // Fractions are cut toward zero, 2.75 to 2 and -3.5 to -3; rounding down would make the latter
    // -4.
    EXPECT_EQ (qls::json::readInt (v, "n"), 2);
    EXPECT_EQ (qls::json::readInt (v, "ns"), 12);
    EXPECT_EQ (qls::json::readInt (v, "neg"), -3);
    EXPECT_EQ (qls::json::readInt (v, "b"), 1);
    // 1e20 does not fit an int, and converting it directly is undefined in C++, so the reader has
    // to clamp first.
    EXPECT_EQ (qls::json::readInt (v, "big"), std::numeric_limits<int>::max());
    EXPECT_EQ (qls::json::readInt (v, "o"), 0);

    EXPECT_EQ (log.count ("n could not be read as a string"), 1);
    EXPECT_EQ (log.count ("s could not be read as a string"), 1) << "the bool reader logs the string text";
    EXPECT_EQ (log.count ("arr could not be read as a number"), 1);
    EXPECT_EQ (log.count ("o could not be read as a number"), 1);
}

TEST (JsonReaders, LeadingNumbersOfTextsAreLocaleFreeAndSafeOnAbsurdExponents)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // An exponent counts only when digits follow it: "1e" and "1e+" stay 1, while " -1.5e3x" is
    // -1500. Digits may be absent on one side of the point, but "e5" has none before the exponent
    // and gives 0.
    for (const auto& c : { Case { "12abc", 12.0 }, Case { " -1.5e3x", -1500.0 }, Case { ".5", 0.5 }, Case { "5.", 5.0 }, Case { "e5", 0.0 },
             Case { "1e", 1.0 }, Case { "1e+", 1.0 }, Case { "2E-1", 0.2 }, Case { "", 0.0 }, Case { "abc", 0.0 }, Case { "+7", 7.0 } })
        EXPECT_DOUBLE_EQ (qls::json::leadingNumber (c.text), c.expected) << c.text;

    // Found by the match decoder's fuzzer: JUCE's reader overflows an int on this exponent.
    EXPECT_TRUE (std::isfinite (qls::json::leadingNumber ("00002000000000000000e00600000097041896412943618")));
    // Here the exponent itself exceeds a 32-bit int, and the result must still not be infinity.
    EXPECT_TRUE (std::isfinite (qls::json::leadingNumber ("1e999999999999")));
}

TEST (JsonParse, RefusesBrokenAndTooDeeplyNestedText)
{
    juce::String error;
    // Broken text is reported through a discarded value and the error text, not by an exception.
    EXPECT_TRUE (qls::json::parse ("{\"a\":", error).is_discarded());
    EXPECT_TRUE (error.isNotEmpty());
    // The 300 brackets are balanced, so depth is the only reason to refuse this text.
    EXPECT_TRUE (qls::json::parse (juce::String::repeatedString ("[", 300) + juce::String::repeatedString ("]", 300), error).is_discarded());
    // Brackets inside quotes are data: this is an array holding one string.
    EXPECT_FALSE (qls::json::parse ("[\"[[[[\"]", error).is_discarded());
}

//==============================================================================
TEST (QlsMatch, DecodesEveryFieldAndReaderRule)
{
    CapturingLogger log;
    const auto element = Json::parse (R"({
        "matchHistoryId": "", "Distance": 0.25, "audioUrl": "https://a/1.ogg", "TrackTitle": "Night",
        "Key": "A minor", "LoopId": "L1", "addToCartUri": {"href": "https://cart/x?id=Ab==" },
        "TrackLength": "8.5", "BeatsPerMinute": 120, "Points": "12", "Owned": true,
        "WaveGraphData": [5000, "0.25", true], "Favourite": false,
        "createdAt": "2024-01-02T03:04:05.000Z", "Shift": -2 })");

    const auto m = QlsMatch::fromJson (element, "fallback");
    // An id that is present but empty gives way to the fallback too.
    EXPECT_EQ (m->matchHistoryId, "fallback");
    EXPECT_DOUBLE_EQ (m->distance, 0.25);
    EXPECT_EQ (m->audioUrl, "https://a/1.ogg");
    EXPECT_EQ (m->trackTitle, "Night");
    EXPECT_EQ (m->key, "A minor");
    EXPECT_EQ (m->loopId, "L1");
    // Only the "=" signs at the end are stripped; the one after "id" stays.
    EXPECT_EQ (m->cartUri, "https://cart/x?id=Ab");
    EXPECT_DOUBLE_EQ (m->trackLength, 8.5);
    EXPECT_DOUBLE_EQ (m->bpm, 120.0);
    EXPECT_EQ (m->points, 12);
    EXPECT_TRUE (m->owned);
    ASSERT_EQ (m->waveGraph.size(), 3u);
    // Whole numbers are in ten-thousandths, so 5000 becomes 0.5, and true counts as 1 and becomes
    // 0.0001. The text "0.25" is taken as it is.
    EXPECT_FLOAT_EQ (m->waveGraph[0], 0.5f);
    EXPECT_FLOAT_EQ (m->waveGraph[1], 0.25f);
    EXPECT_FLOAT_EQ (m->waveGraph[2], 0.0001f);
    EXPECT_FALSE (m->favourite);
    // Milliseconds since 1970 in UTC.
    EXPECT_EQ (m->createdAt, 1704164645000);
    // The one "Shift" value sets both the starting and the current shift.
    EXPECT_DOUBLE_EQ (m->initialShift, -2.0);
    EXPECT_DOUBLE_EQ (m->currentShift, -2.0);
    // The element has no "Tuned" key, and absence means true.
    EXPECT_TRUE (m->tuned);
    EXPECT_FALSE (m->shiftValid);
    EXPECT_FALSE (m->purchasePending);
    // Numbers given as texts and absent optional keys are normal input and leave no log line.
    EXPECT_EQ (log.lines().size(), 0);
}

TEST (QlsMatch, PrefersFirstKeysAndHandlesOddValues)
{
    CapturingLogger log;
    const auto both = QlsMatch::fromJson (Json::parse (R"({"AudioUrl":"A","audioUrl":"b","loopId":"l","matchHistoryId":"own",
        "Points":[1],"Tuned":"yes","addToCartUri":{"href":"x=y="}})"),
        "fallback");
    // With both spellings present, the capitalised key wins.
    EXPECT_EQ (both->audioUrl, "A");
    EXPECT_EQ (both->loopId, "l");
    EXPECT_EQ (both->matchHistoryId, "own");
    EXPECT_EQ (both->points, 0);
    // Present but not a bool gives false, unlike an absent key, which gives true.
    EXPECT_FALSE (both->tuned);
    EXPECT_EQ (both->cartUri, "x=y");
    EXPECT_EQ (log.count ("Points could not be read as a number"), 1);
    EXPECT_EQ (log.count ("Tuned could not be read as a string"), 1);

    // An element that is not an object does not throw; it yields a record of defaults.
    const auto plain = QlsMatch::fromJson (Json (42), "f");
    EXPECT_TRUE (plain->tuned);
    EXPECT_TRUE (plain->waveGraph.empty());
    EXPECT_EQ (plain->createdAt, 0);

    // A null inside the wave graph is a fault for the whole match rather than a point to skip.
    EXPECT_THROW (QlsMatch::fromJson (Json::parse (R"({"WaveGraphData":[1,null]})"), ""), std::exception);

    std::vector<std::unique_ptr<QlsMatch>> list;
    // A null reply is an empty list, not an error.
    QlsMatch::decodeList (Json(), "", list);
    EXPECT_TRUE (list.empty());
    QlsMatch::decodeList (Json::parse (R"([{"LoopId":"1"},{"LoopId":"2"}])"), "", list);
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[1]->loopId, "2");
}

//==============================================================================
TEST (QuilloraUserData, DecodesSubscriptionRolePointsAndEmail)
{
    struct Case
    {
        const char* json;
        int subscription;
        bool guest;
        int points;
    };
    // "active" gives 1, "canceled" gives 2, and another status or no subscription gives 0. Absent
    // points count as 0.
    for (const auto& c : { Case { R"({"role":"user","email":"e","subscription":{"status":"active"},"availablePoints":30})", 1, false, 30 },
             Case { R"({"role":"guest","email":"e","subscription":{"status":"canceled"}})", 2, true, 0 },
             Case { R"({"role":"user","email":"e","subscription":{"status":"paused"}})", 0, false, 0 },
             Case { R"({"role":"user","email":"e"})", 0, false, 0 } })
    {
        const auto u = QuilloraUserData::fromJson (Json::parse (c.json));
        EXPECT_EQ (u.subscription, c.subscription) << c.json;
        EXPECT_EQ (u.isGuest, c.guest) << c.json;
        EXPECT_EQ (u.availablePoints, c.points) << c.json;
        EXPECT_EQ (u.email, "e");
        EXPECT_TRUE (u.valid);
    }

    // Role and email are required texts, so an absent email or a numeric role throws.
    EXPECT_THROW (QuilloraUserData::fromJson (Json::parse (R"({"role":"user"})")), std::exception);
    EXPECT_THROW (QuilloraUserData::fromJson (Json::parse (R"({"role":1,"email":"e"})")), std::exception);

    // A default record stands for no known user: a guest that is not valid.
    const QuilloraUserData failed;
    EXPECT_EQ (failed.subscription, 0);
    EXPECT_TRUE (failed.isGuest);
    EXPECT_FALSE (failed.valid);
}

TEST (LoginResultData, DecodesALoginReplyAndRefusesShortLivedTokens)
{
    CapturingLogger log;
    // The same instant builds the reply and is passed to the decoder, so the remaining lifetime
    // does not depend on how fast the test runs.
    const auto now = juce::Time::currentTimeMillis();
    const auto at = [now] (juce::int64 offset)
    { return juce::Time (now + offset).toISO8601 (true).toStdString(); };

    auto reply = Json { { "token", "tok" }, { "expiresIn", at (3600000) }, { "refresh_token", "r" }, { "username", "u" } };
    auto r = QlsLoginResultData::fromLoginReply (reply, now);
    EXPECT_EQ (r.result, 0);
    EXPECT_EQ (r.tokenHeader, "token:tok");
    // The expiry has passed through a text, so a second of difference is allowed.
    EXPECT_NEAR ((double) r.expiry, (double) (now + 3600000), 1000.0);
    EXPECT_EQ (r.refreshToken, "r");
    EXPECT_EQ (r.username, "u");
    EXPECT_EQ (log.count ("expiry "), 1);

    // Ten seconds is under the 15 second minimum and gives result 7. An unreadable time on the
    // next assignment is treated alike, hence two log lines.
    reply["expiresIn"] = at (10000);
    EXPECT_EQ (QlsLoginResultData::fromLoginReply (reply, now).result, 7);
    reply["expiresIn"] = "not a time";
    EXPECT_EQ (QlsLoginResultData::fromLoginReply (reply, now).result, 7);
    EXPECT_EQ (log.count ("Login arrived with sub 15s TTL or no discoverable TTL"), 2);

    // The expiry is still unreadable at this point, yet the result is 4 and not 7: an absent field
    // is decided before the lifetime.
    reply.erase ("refresh_token");
    EXPECT_EQ (QlsLoginResultData::fromLoginReply (reply, now).result, 4);
    EXPECT_EQ (QlsLoginResultData::fromLoginReply (Json(), now).result, 4);
    EXPECT_EQ (log.count ("Exception during token generation."), 2);
}

TEST (QlsPluginVersions, StripsVsAndReadsTheMessageEnvelope)
{
    QlsPluginVersions v;
    QlsPluginVersions::decode (Json::parse (R"({"message":{"current":"v2.1.0","previous":["V2.0.4","v2.0.3"],"active":["v2.1.0"]}})"), v);
    EXPECT_EQ (v.current, "2.1.0");
    EXPECT_EQ (v.previous, juce::StringArray ({ "2.0.4", "2.0.3" }));
    EXPECT_EQ (v.active, juce::StringArray ({ "2.1.0" }));
    EXPECT_TRUE (v.valid);

    QlsPluginVersions partial;
    // The fields may also stand at the top level, without "message". Decoding writes straight into
    // the caller's object, so "current" stays filled after the throw, and valid must not be set
    // before everything has been read.
    EXPECT_THROW (QlsPluginVersions::decode (Json::parse (R"({"current":"v3","previous":[1]})"), partial), std::exception);
    EXPECT_EQ (partial.current, "3");
    EXPECT_FALSE (partial.valid);
}

//==============================================================================
TEST (QlsFilterCriteria, KeepsKnownGroupsInOrderWithNaturallySortedValues)
{
    CapturingLogger log;
    // "Tempo" is not a known group and is dropped. "Mood" keeps its place with no values because
    // its values are not an array, and the entry without values ends up as a group with an empty
    // name.
    const auto c = QlsFilterCriteria::fromReply (Json::parse (R"([
        {"name":"Style","values":["b","A10","a2"]},
        {"name":"Tempo","values":["x"]},
        {"name":"Mood","values":"Dark"},
        {"name":"Instrument"}])"));

    ASSERT_EQ (c.groups.size(), 3u);
    // Decoding alone does not set received.
    EXPECT_FALSE (c.received);
    EXPECT_EQ (c.groups[0].name, "Style");
    EXPECT_EQ (c.groups[0].values, juce::StringArray ({ "a2", "A10", "b" }));
    EXPECT_EQ (c.groups[1].name, "Mood");
    EXPECT_TRUE (c.groups[1].values.isEmpty());
    EXPECT_EQ (c.groups[2].name, "");
    EXPECT_EQ (log.count ("Filter criteria name does not contain criteria values array"), 1);
    // The shorter message is also contained in the longer one counted above, so 2 means one of
    // each.
    EXPECT_EQ (log.count ("Filter criteria name does not contain criteria values"), 2);

    // One bad entry discards the whole reply, including the good "Mood" group before it.
    EXPECT_TRUE (QlsFilterCriteria::fromReply (Json::parse (R"([{"name":"Mood","values":["a"]},{"values":[]}])")).groups.empty());
    EXPECT_TRUE (QlsFilterCriteria::fromReply (Json::parse (R"([{"name":3}])")).groups.empty());
    EXPECT_TRUE (QlsFilterCriteria::fromReply (Json::parse (R"([{"name":"Mood","values":[1]}])")).groups.empty());
    EXPECT_TRUE (QlsFilterCriteria::fromReply (Json::parse (R"({"name":"Mood"})")).groups.empty());
    EXPECT_EQ (log.count ("Filter criteria does not contain name attribute."), 1);
    EXPECT_EQ (log.count ("Filter criteria name does not contain a suitable value."), 1);
    EXPECT_EQ (log.count ("Exception during QuilloraApi::getFilterCriteria"), 1);
}

TEST (QlsFilterCriteria, NaturalSortComparesDigitRunsAsNumbers)
{
    juce::StringArray v { "track 10", "Track 9", "track 009b", "alpha", "ALPHA", "2", "10", "1" };
    naturalSort (v);
    // Digit runs compare by value, so "009b" follows "9" and both come before "10". Case is
    // ignored at first and only breaks ties: "ALPHA" moves ahead of "alpha" although it was added
    // later.
    EXPECT_EQ (v, juce::StringArray ({ "1", "2", "10", "ALPHA", "alpha", "Track 9", "track 009b", "track 10" }));
}

TEST (QlsFilterChoices, DefaultsAndSelectedFields)
{
    QlsFilterCriteria criteria;
    criteria.groups = { { "Mood", { "Dark", "Warm" } }, { "Style", { "Pop" } } };
    auto choices = QlsFilterChoices::defaultsFor (criteria);
    EXPECT_EQ (choices.matchMode, 1);
    ASSERT_EQ (choices.groups.size(), 2u);
    // By default each group is listed with nothing selected.
    EXPECT_TRUE (choices.groups[0].values.isEmpty());

    choices.groups[0].values = { "Dark", "Warm" };
    const auto fields = choices.selectedFields();
    // "Style" has no selection and is left out; the values of "Mood" are joined by commas without
    // spaces.
    EXPECT_EQ (fields.size(), 1);
    EXPECT_EQ (fields["Mood"], "Dark,Warm");
}
