// Malformed, oversized, hostile and path-looking input gets a 4xx with a JSON
// "message", and leaves the database as it was.

#include "http/FormParser.h"
#include "store/ServiceStore.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

namespace
{
    const char* form = "application/x-www-form-urlencoded";

    /** Sends raw bytes and returns the status of the first response line (0 when none). */
    int rawStatus (int port, const std::string& bytes)
    {
        const int fd = connectToLoopback (port);
        if (fd < 0)
            return 0;
        // The server may refuse and close before it has read everything, so a short or failed send
        // is accepted and the reply decides. MSG_NOSIGNAL turns a write to a closed connection
        // into an error instead of a SIGPIPE that would end the test program. The shutdown after
        // it tells the server that no more bytes follow but leaves the reading side open.
        [[maybe_unused]] auto sent = ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown (fd, SHUT_WR);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        // Reads until the server closes the connection or an error occurs, so the reply may arrive
        // in pieces.
        while ((n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0)
            reply.append (buffer, (size_t) n);
        ::close (fd);
        if (reply.rfind ("HTTP/1.1 ", 0) != 0)
            return 0;
        // "HTTP/1.1 " is 9 characters long, so the three digits of the code start at index 9:
        // "HTTP/1.1 413 ..." gives 413.
        return std::stoi (reply.substr (9, 3));
    }
} // namespace

// Each test gets its own service, so the state recorded in SetUp is the state before that test's
// input and nothing else can have changed it.
class BadInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<RunningService>();
        token = service->tokenFor ("subscriber@quillora.local");
        usersBefore = service->get().store().countUsers();
    }

    // Run at the end of a test. The user count shows that no account came or went, the login that
    // the account and its password still work, and the older token that its session survived. The
    // points must still be 25, so no refused purchase was charged.
    void expectDatabaseIntact()
    {
        EXPECT_EQ (service->get().store().countUsers(), usersBefore);
        EXPECT_FALSE (service->login ("subscriber@quillora.local", service->passwordOf ("subscriber@quillora.local")).is_null());
        auto c = service->client();
        auto user = c.Get ("/api/v5/getUser", tokenHeader (token));
        EXPECT_EQ (json::parse (user->body)["data"]["availablePoints"], 25);
    }

    // The text in "what" names the case in each failure, since many inputs share this helper. A
    // missing reply ends just the helper, not the calling test.
    static void expect4xxWithMessage (const httplib::Result& r, const std::string& what)
    {
        ASSERT_TRUE (r) << what;
        EXPECT_GE (r->status, 400) << what;
        EXPECT_LT (r->status, 500) << what;
        // With exceptions turned off, a body that is not JSON parses to a discarded value. It is
        // no object, so the check below fails with a message instead of the test throwing.
        const auto body = json::parse (r->body, nullptr, false);
        EXPECT_TRUE (body.is_object() && body.contains ("message")) << what << ": " << r->body;
    }

    std::unique_ptr<RunningService> service;
    std::string token;
    int usersBefore = 0;
};

TEST_F (BadInput, MalformedBodiesAndWrongTypes)
{
    auto c = service->client();
    // A well-formed request that the first two rows spoil in one way each: half of the body, or
    // the right body under a type without its boundary.
    Multipart good;
    good.fields = { { "user", "free@quillora.local" } };
    const std::string body = good.body();
    struct Case
    {
        std::string what, path, body, type;
    };
    // Several rows begin like valid input, so reading a valid prefix is not enough: "2.5x" starts
    // with a number and "%zz" with an escape sign. Others are well formed but out of the allowed
    // set, such as "maybe" for a flag or an unknown loop.
    const Case cases[] = {
        { "truncated multipart", "/api/v5/auth/getNonce", body.substr (0, body.size() / 2), good.contentType() },
        { "multipart without boundary", "/api/v5/auth/getNonce", body, "multipart/form-data" },
        { "missing field", "/api/v5/auth/getNonce", "", form },
        { "bad escape", "/api/v5/auth/login", "user=%zz&hash=1&nonce=2", form },
        { "missing nonce", "/api/v5/auth/login", "user=a&hash=b", form },
        { "bad social id", "/api/v5/auth/storeSocialLoginToken", "pluginId=a/b", form },
        { "bad lastCall", "/api/v5/auth/checkSocialLogin", "pluginId=abc&lastCall=maybe", form },
        { "favourite without loop", "/api/v5/favourites", "Shift=1", form },
        { "favourite shift text", "/api/v5/favourites", "loopId=QL0001&Shift=2.5x", form },
        { "drag-out bpm text", "/api/v5/dragOutHistory", "loopId=QL0001&bpm=fast&shift=0", form },
        { "drag-out bad history id", "/api/v5/dragOutHistory", "loopId=QL0001&bpm=120&shift=0&matchHistoryId=../x", form },
        { "purchase unknown loop", "/api/v5/purchase", "loopId=QL9999", form },
        { "huge field", "/api/v5/purchase", "loopId=" + std::string (5000, 'Q'), form },
    };
    // The valid token goes with each request, so a missing sign-in cannot be what causes the
    // refusal.
    for (const auto& k : cases)
        expect4xxWithMessage (c.Post (k.path, tokenHeader (token), k.body, k.type), k.what);

    // Pages count from 1, so 0 is a number but out of range, whereas "many" on the next line is no
    // number at all.
    expect4xxWithMessage (getWithBody (c, "/api/v5/favourites", "pageNo=0&perPage=30", token), "page zero");
    expect4xxWithMessage (getWithBody (c, "/api/v5/favourites", "pageNo=1&perPage=many", token), "perPage text");
    expectDatabaseIntact();
}

TEST_F (BadInput, FieldNamesAndValuesThatAreNotUtf8GetAReadableRefusal)
{
    // The refusal of an over-long field quotes the start of its name; the name comes
    // from the client and need not be UTF-8, nor end on a whole character where it is cut.
    std::string ff300, euros; // euros: 300 bytes of whole three-byte characters; byte 64 falls inside one
    // The loop leaves 300 bytes in each name once decoded. In euros, 21 characters fill 63 bytes,
    // so a cut after 64 bytes leaves the first byte of the 22nd character on its own.
    for (int i = 0; i < 100; ++i)
    {
        ff300 += "%FF%FF%FF";
        euros += "\xE2\x82\xAC";
    }
    auto multipart = [] (const std::string& name, const std::string& value)
    {
        Multipart m;
        m.fields = { { name, value } };
        return m.body();
    };
    // The type comes from a separate, empty Multipart, so this relies on the boundary being the
    // same for each object.
    const std::string multipartType = Multipart().contentType();
    struct Case
    {
        std::string what, method, target, body, type;
        bool wholeCharacters; // the name is UTF-8, so the message must quote it without replacements
    };
    const Case cases[] = {
        { "form name %FF x300", "POST", "/api/v5/purchase", ff300 + "=1&loopId=QL0001", form, false },
        { "query name %FF x300", "GET", "/api/v5/favourites?" + ff300 + "=1", "", "", false },
        { "form value %FF x300", "POST", "/api/v5/purchase", "loopId=" + ff300, form, false },
        { "user of lone continuation bytes", "POST", "/api/v5/auth/getNonce", "user=%80%80%80", form, false },
        { "form name cut inside a character", "POST", "/api/v5/favourites", FormParser::encode (euros) + "=1", form, true },
        { "multipart name of raw 0xFF x300", "POST", "/api/v5/auth/getNonce", multipart (std::string (300, '\xFF'), "1"), multipartType, false },
        { "multipart long value, name a lone 0xC3", "POST", "/api/v5/auth/getNonce", multipart ("\xC3", std::string (5000, 'v')), multipartType, false },
        { "multipart name cut inside a character", "POST", "/api/v5/auth/login", multipart (euros, "1"), multipartType, true },
    };
    auto c = service->client();
    // The targets must go out as written. If the client encoded them again, the %FF in the query
    // name could reach the server as plain text.
    c.set_url_encode (false);
    for (const auto& k : cases)
    {
        // The request is built by hand because the method, the target and the presence of a
        // content type differ from row to row.
        httplib::Request request;
        request.method = k.method;
        request.path = k.target;
        request.headers = tokenHeader (token);
        if (! k.type.empty())
            request.set_header ("Content-Type", k.type);
        request.body = k.body;
        const auto r = c.send (request);
        expect4xxWithMessage (r, k.what); // json::parse refuses text that is not UTF-8
        // The reply is tested again because the assertion in the helper does not stop this loop.
        if (r && k.wholeCharacters)
        {
            // These three bytes are U+FFFD, the replacement character, in UTF-8. Finding it would
            // mean that the name was cut inside a character and then patched, instead of being cut
            // at a character's end.
            EXPECT_EQ (r->body.find ("\xEF\xBF\xBD"), std::string::npos) << k.what << ": " << r->body;
        }
    }
    expectDatabaseIntact();
}

TEST_F (BadInput, MatchRequestsThatAreNotAudioOrNotComplete)
{
    auto c = service->client();
    const auto& drums = service->get().library().loops().at (4).recipe;
    // A complete capture, so that in the rows with a bad limit or shift the file is not the reason
    // for the refusal.
    const std::string ogg = captureOf (drums);
    struct Case
    {
        std::string what;
        std::string file;
        std::vector<std::pair<std::string, std::string>> extra;
        int mode;
    };
    // The shift row has the right shape but its lower end, 6, lies above its upper end, -5. The
    // truncated row keeps the real start of the file, so a look at the first bytes alone would
    // accept it.
    const Case cases[] = {
        { "text instead of audio", "this is not audio", {}, 1 },
        { "wav instead of ogg", "RIFF\x24\x00\x00\x00WAVEfmt ", {}, 1 },
        { "truncated ogg", ogg.substr (0, 200), {}, 1 },
        { "limit out of range", ogg, { { "limit", "0" } }, 2 },
        { "shift range malformed", ogg, { { "shift", "[6,-5]" } }, 1 },
    };
    for (const auto& k : cases)
    {
        auto r = requestMatches (c, token, k.file, 120, k.mode, k.extra);
        expect4xxWithMessage (r, k.what);
    }

    // Mode and tempo are filled in here, which leaves the absent file as the one thing wrong.
    Multipart noFile;
    noFile.fields = { { "feature-name", "harmony" }, { "BPM", "120" } };
    expect4xxWithMessage (c.Post ("/api/v5/getRecommendations", tokenHeader (token), noFile.body(), noFile.contentType()), "no file");
    Multipart badMode;
    badMode.fields = { { "feature-name", "melody" }, { "BPM", "120" } };
    badMode.files.push_back ({ "File", "a.ogg", "audio/ogg", ogg });
    expect4xxWithMessage (c.Post ("/api/v5/getRecommendations", tokenHeader (token), badMode.body(), badMode.contentType()), "unknown mode");
    // The copy keeps the audio file, and the new list replaces all the fields, so the unknown mode
    // is gone. "12O" ends in the letter O, not a zero: a parser that stopped after the digits
    // would read 12.
    Multipart badBpm = badMode;
    badBpm.fields = { { "feature-name", "rhythm" }, { "BPM", "12O" } };
    expect4xxWithMessage (c.Post ("/api/v5/getRecommendations", tokenHeader (token), badBpm.body(), badBpm.contentType()), "BPM text");
    expectDatabaseIntact();
}

TEST_F (BadInput, SqlLookingTextInEveryFieldChangesNothing)
{
    auto c = service->client();
    // The quote would end a text literal in a statement put together from strings; what follows
    // would then match all rows and drop the users table.
    const std::string sql = "x' OR '1'='1'; DROP TABLE users; --";
    // One list serves all the endpoints below, so it holds field names of each of them, with both
    // spellings of the shift.
    const std::vector<std::pair<std::string, std::string>> everyField = {
        { "user", sql }, { "hash", sql }, { "nonce", sql }, { "token", sql }, { "pluginId", sql }, { "lastCall", sql },
        { "loopId", sql }, { "Shift", sql }, { "shift", sql }, { "bpm", sql }, { "matchHistoryId", sql }, { "pageNo", sql },
        { "perPage", sql }, { "Mood", sql }, { "MatchHistoryId", sql }
    };
    for (const char* path : { "/api/v5/auth/getNonce", "/api/v5/auth/login", "/api/v5/auth/refreshsession", "/api/v5/auth/storeSocialLoginToken",
             "/api/v5/auth/checkSocialLogin", "/api/v5/favourites", "/api/v5/dragOutHistory", "/api/v5/purchase" })
        expect4xxWithMessage (c.Post (path, tokenHeader (token), formEncode (everyField), form), path);
    expect4xxWithMessage (getWithBody (c, "/api/v5/dragOutHistory", formEncode (everyField), token), "history page");
    // Here the text takes the place of the token itself, so it reaches the session lookup instead
    // of a form field.
    expect4xxWithMessage (c.Get ("/api/v5/getUser", tokenHeader (sql)), "token header");

    // A social-login page and the web sign-in with the same text.
    EXPECT_EQ (c.Post ("/login", formEncode ({ { "email", sql }, { "password", sql } }), form)->status, 401);
    // Had the DROP been executed, counting the users and logging in would both fail here.
    expectDatabaseIntact();
}

TEST_F (BadInput, PathLookingLoopIdsReachNoFile)
{
    auto c = service->client();
    // The paths climb with an encoded slash, with encoded dots and with bare dots; the others
    // carry a wrong extension or an encoded zero byte after a valid name.
    for (const char* path : { "/audio/preview/..%2F..%2Fquillora.db", "/audio/preview/%2e%2e%2fdemo-accounts.json", "/audio/full/..%2Fquillora.db",
             "/audio/preview/QL0001.wav", "/audio/preview/..", "/audio/preview/QL0001.ogg%00.txt" })
    {
        auto r = c.Get (path);
        ASSERT_TRUE (r) << path;
        EXPECT_GE (r->status, 400) << path;
        EXPECT_LT (r->status, 500) << path;
        // A SQLite database file starts with the text "SQLite format 3", so this word in the body
        // would mean that the database had been sent.
        EXPECT_EQ (r->body.find ("SQLite"), std::string::npos) << path;
    }
    // The same kind of id also arrives by other ways: in the path of a DELETE, and on the next
    // line in a form field that decodes to ../../etc/passwd.
    expect4xxWithMessage (c.Delete ("/api/v5/favourites/..%2F..%2Fquillora.db", tokenHeader (token)), "delete path");
    expect4xxWithMessage (c.Post ("/api/v5/favourites", tokenHeader (token), "loopId=..%2F..%2Fetc%2Fpasswd", form), "favourite path");
    expectDatabaseIntact();
}

TEST_F (BadInput, OversizedChunkedAndBrokenRequestsAtTheWire)
{
    const int port = service->port();
    // The declared length is 25 * 1024 * 1024 + 1 bytes, but just the start of a body follows. The
    // 413 therefore has to come from the header alone, without waiting for the rest.
    EXPECT_EQ (rawStatus (port, "POST /api/v5/getRecommendations HTTP/1.1\r\nHost: x\r\ntoken: " + token + "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 26214401\r\n\r\n--b"),
        413);
    // The chunks themselves are well formed. The request is refused because it gives no
    // Content-Length, which is what 411 means.
    EXPECT_EQ (rawStatus (port, "POST /api/v5/favourites HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"), 411);
    // A first line that is not HTTP at all is not worth an answer: the connection is closed.
    const int garbage = rawStatus (port, "GARBAGE\r\n\r\n");
    // A 0 from rawStatus means that no HTTP status line came back, which is how a closed
    // connection shows up here.
    EXPECT_TRUE (garbage == 400 || garbage == 0) << garbage;
    EXPECT_EQ (rawStatus (port, "GET /api/version HTTP/1.1\r\nBad Header Line\r\n\r\n"), 400);
    EXPECT_EQ (rawStatus (port, "GET /api/version HTTP/1.1\r\nContent-Length: -5\r\n\r\n"), 400);
    // One header line of about 70000 bytes is refused as too large, with 431 and not the 400 of a
    // malformed header.
    EXPECT_EQ (rawStatus (port, "GET /api/version HTTP/1.1\r\nX: " + std::string (70000, 'a') + "\r\n\r\n"), 431);
    // An unknown path gives 404; the next line uses a path that exists with a method it does not
    // take, which gives 405.
    EXPECT_EQ (rawStatus (port, "GET /api/nothing HTTP/1.1\r\n\r\n"), 404);
    EXPECT_EQ (rawStatus (port, "PUT /api/version HTTP/1.1\r\n\r\n"), 405);
    // After the broken connections an ordinary login and request must still be answered, so this
    // also shows that the service is still running.
    expectDatabaseIntact();
}
