/*
 * Sends real exchanges through QlsHttpRequest to a loopback server and checks both ends: what the
 * server recorded and what the log shows. A typical test scripts a reply, performs and reads a
 * request in an inner scope, and looks at the log once the request is gone. The body encoders, the
 * escaping and the token mask are also called directly, without a server. The later tests run
 * exchanges on threads and pool jobs that are being stopped, and move large bodies both ways.
 */
#include "service/QlsHttpRequest.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qls::test;

namespace
{
    struct HttpRequestTest : ::testing::Test
    {
        LoopbackServer server;
        CapturingLogger log;

        // The base address ends in a slash, so paths are given without one: "echo" reaches the
        // server as "/echo".
        juce::String url (const char* path) const { return server.baseUrl() + path; }

        // Finds the first match only, so with several blocks in the log it shows the earliest. The
        // placeholder makes a missing line readable in a failed comparison.
        juce::String lineStartingWith (const juce::String& prefix) const
        {
            for (const auto& l : log.lines())
                if (l.startsWith (prefix))
                    return l;
            return "<none>";
        }
    };

    juce::String repeated (char c, int n)
    {
        return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) c), n);
    }
}

TEST_F (HttpRequestTest, WritesOneBlockOfLabelledLinesPerExchange)
{
    server.on ("POST", "/echo", ScriptedReply::json (R"({ "ok" : true })"));
    {
        QlsHttpRequest request (url ("echo"), {}, { "token:abcdefghijklmnop", "Content-Type: application/json" }, R"({"a":1})", HttpMethod::POST);
        ASSERT_EQ (request.perform (299), 200);
        EXPECT_EQ (request.readJsonResponse()["ok"], true);
    }

    // The exact count shows that one exchange writes one block and that nothing else is logged in
    // between.
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 10) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "URL                 :  " + url ("echo"));
    EXPECT_EQ (lines[1], "METHOD              :  POST");
    // The duration differs from run to run, so only the label and the unit are compared.
    EXPECT_TRUE (lines[2].startsWith ("Call Duration       :  ") && lines[2].endsWith ("ms"));
    EXPECT_EQ (lines[3], "Status code         :  200");
    // The token header gets a line of its own with four characters and an ellipsis, whose UTF-8
    // bytes are spelled out here. The other header lines follow separately.
    EXPECT_EQ (lines[4], juce::String ("Token               : abcd") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")));
    EXPECT_EQ (lines[5], "Content-Type        :  application/json");
    EXPECT_EQ (lines[6], R"(Request entity body :  {"a":1})");
    EXPECT_TRUE (lines[7].startsWith ("Response headers    : ")) << lines[7];
    EXPECT_TRUE (lines[7].contains ("Content-Type application/json  "));
    // The reply was sent with spaces around its tokens; the log shows the parsed value written out
    // again without them.
    EXPECT_EQ (lines[8], R"(Response Body       :  {"ok":true})");
    EXPECT_EQ (lines[9], "\r\n");

    // The service still receives the whole token.
    ASSERT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (server.requests()[0].header ("token"), "abcdefghijklmnop");
}

TEST_F (HttpRequestTest, PerformingTwiceReturnsMinusOneAndSendsNothing)
{
    server.on ("GET", "/once", ScriptedReply::json ("{}"));
    QlsHttpRequest request (url ("once"), {}, {}, "", HttpMethod::GET);
    EXPECT_EQ (request.perform (299), 200);
    // A request object is good for one exchange: the second call returns -1, and the server's
    // count stays at 1.
    EXPECT_EQ (request.perform (299), -1);
    EXPECT_EQ (server.requests().size(), 1u);
}

TEST_F (HttpRequestTest, GetWithEmptyBodyCarriesTextPlainAndBareTokenLineIsNotSent)
{
    server.on ("GET", "/plain", ScriptedReply::json ("{}"));
    {
        // A header line with a name but no value is dropped from the request, yet the log still
        // writes its token label with nothing after it.
        QlsHttpRequest request (url ("plain"), {}, { "token:" }, "", HttpMethod::GET);
        request.perform (299);
    }
    // at() throws if no request arrived, where plain indexing would read past the end.
    const auto r = server.requests().at (0);
    EXPECT_EQ (r.method, "GET");
    EXPECT_EQ (r.header ("Content-Type"), "text/plain");
    EXPECT_FALSE (r.hasHeader ("token"));
    EXPECT_EQ (lineStartingWith ("Token"), "Token               : ");
}

TEST_F (HttpRequestTest, MethodsQueryStringsAndParametersReachTheServer)
{
    server.on ("DELETE", "/favourites/123", ScriptedReply::json ("{}"));
    server.on ("PUT", "/thing", ScriptedReply::json ("{}"));
    server.on ("GET", "/page", ScriptedReply::json ("{}"));
    {
        QlsHttpRequest del (url ("favourites/123"), {}, {}, "", HttpMethod::DELETE);
        EXPECT_EQ (del.perform (299), 200);
        QlsHttpRequest put (url ("thing"), {}, {}, "x", HttpMethod::PUT);
        EXPECT_EQ (put.perform (299), 200);

        juce::StringPairArray params;
        params.set ("pageNo", "2");
        params.set ("Mood", "Dark,Warm");
        // The address has a query of its own and the parameters come on top. They travel in the
        // body, even for a GET, in the order they were set, and the comma in "Dark,Warm" becomes
        // %2C.
        QlsHttpRequest page (url ("page?fixed=1"), params, {}, "", HttpMethod::GET);
        EXPECT_EQ (page.perform (299), 200);
    }
    const auto r = server.requests();
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[0].method, "DELETE");
    EXPECT_EQ (r[1].method, "PUT");
    EXPECT_EQ (r[1].body, "x");
    EXPECT_EQ (r[2].method, "GET");
    EXPECT_EQ (r[2].path, "/page");
    EXPECT_EQ (r[2].body, "pageNo=2&Mood=Dark%2CWarm");
}

TEST_F (HttpRequestTest, MultipartBodyIsByteExact)
{
    QlsMultipartForm form;
    // A fixed boundary makes the encoded bytes predictable.
    form.boundary = "b";
    form.fields = { { "user", "a" } };
    const auto bytes = QlsHttpRequest::encodeMultipartBody (form);
    EXPECT_EQ (bytes.toString(), "--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n--b--\r\n");

    const juce::TemporaryFile temp (".ogg");
    // The content has a zero byte inside, so its length of 6 is given explicitly here and in the
    // expected text; a plain C string would end after "OggS".
    temp.getFile().replaceWithData ("OggS\0\1", 6);
    form.files.push_back ({ "File", "take.ogg", "audio/ogg", temp.getFile() });
    // A file that does not exist still yields a part, with empty content, and an empty type leaves
    // out the Content-Type line.
    form.files.push_back ({ "Missing", "none.bin", "", temp.getFile().getSiblingFile ("does-not-exist") });

    server.on ("POST", "/upload", ScriptedReply::json ("{}"));
    {
        QlsHttpRequest request (url ("upload"), {}, {}, form);
        request.perform (299);
    }
    // Fields come before files. Each part ends with a line break and the boundary, so the next
    // part starts with the line break that completes the boundary line, and the last one gets the
    // closing dashes instead.
    const std::string expected = std::string ("--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n--b")
        + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"take.ogg\"\r\nContent-Type: audio/ogg\r\n"
        + "Content-Transfer-Encoding: binary\r\n\r\n"
        + std::string ("OggS\0\1", 6) + "\r\n--b"
        + "\r\nContent-Disposition: form-data; name=\"Missing\"; filename=\"none.bin\"\r\n"
        + "Content-Transfer-Encoding: binary\r\n\r\n\r\n--b--\r\n";
    const auto r = server.requests().at (0);
    EXPECT_EQ (r.body, expected);
    EXPECT_EQ (r.header ("Content-Type"), "multipart/form-data; boundary=b");
}

TEST_F (HttpRequestTest, FormBodyEscapesKeysAndValues)
{
    // Passing false makes the keys case-sensitive.
    juce::StringPairArray fields { false };
    fields.set ("a b", "c&d");
    // A space becomes %20 and not a plus sign, and an ampersand inside a value is escaped so that
    // it cannot start a new field.
    EXPECT_EQ (QlsHttpRequest::encodeFormBody (fields), "a%20b=c%26d");

    struct Case
    {
        const char* text;
        bool isParameter;
        const char* escaped;
    };
    // The flag changes the set of characters left alone: comma, dollar, star, exclamation mark and
    // apostrophe pass only when it is false, the tilde only when it is true. Parentheses are
    // escaped either way. The last case is one character of two UTF-8 bytes, each escaped by
    // itself.
    for (const auto& c : { Case { "(x)", false, "%28x%29" }, Case { "(x)", true, "%28x%29" }, Case { ",$_-.*!'~", false, ",$_-.*!'%7E" },
             Case { ",$_-.*!'~", true, "%2C%24_-.%2A%21%27~" }, Case { "\xc3\xa9", true, "%C3%A9" } })
        EXPECT_EQ (QlsHttpRequest::escapeForForm (juce::String::fromUTF8 (c.text), c.isParameter), c.escaped) << c.text;

    juce::StringPairArray two { false };
    two.set ("loopId", "7");
    two.set ("Shift", "-2");
    server.on ("POST", "/form", ScriptedReply::json ("{}"));
    {
        QlsHttpRequest request (url ("form"), {}, {}, two);
        request.perform (299);
    }
    EXPECT_EQ (server.requests().at (0).body, "loopId=7&Shift=-2");
    EXPECT_EQ (server.requests().at (0).header ("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F (HttpRequestTest, ErrorStatusLogsHeadAndTailOfALongBodyOnce)
{
    // 2000 characters in three recognisable runs: the log keeps the first 200 and the last 300, so
    // no "m" may appear in it.
    const auto body = repeated ('h', 200) + repeated ('m', 1500) + repeated ('t', 300);
    server.on ("GET", "/missing", ScriptedReply::text (body.toStdString(), 404, "text/html"));
    {
        QlsHttpRequest request (url ("missing"), {}, {}, "", HttpMethod::GET);
        EXPECT_EQ (request.perform (299), 404);
        // An error status is logged inside perform, before anyone reads the body.
        EXPECT_TRUE (request.isLogged());
        // The body is not JSON by its content type, so reading it gives null without a parse
        // attempt and adds the second, short block.
        EXPECT_TRUE (request.readJsonResponse().is_null());
    }
    EXPECT_EQ (log.count ("URL                 :  "), 2) << "the wrong content type adds one short block";
    EXPECT_EQ (lineStartingWith ("Response Body"), "Response Body       :  " + repeated ('h', 200) + "\n                 ...truncated...\n" + repeated ('t', 300) + "\n");
    EXPECT_EQ (log.count ("Could not parse"), 0);
}

TEST_F (HttpRequestTest, JsonIsLoggedCompactlyAndInFull)
{
    std::string big = "{ \"items\" : [ ";
    // Written out compactly, the 700 numbers make 2701 characters, more than the error body that
    // is cut in the test above. JSON that parses is therefore logged whole whatever its length.
    for (int i = 0; i < 700; ++i)
        big += (i > 0 ? ", " : "") + std::to_string (i);
    big += " ] }";
    server.on ("GET", "/big", ScriptedReply::json (big));
    {
        QlsHttpRequest request (url ("big"), {}, {}, "", HttpMethod::GET);
        request.perform (299);
        EXPECT_EQ (request.readJsonResponse()["items"].size(), 700u);
    }
    const auto line = lineStartingWith ("Response Body");
    EXPECT_TRUE (line.startsWith ("Response Body       :  {\"items\":[0,1,2,"));
    EXPECT_TRUE (line.endsWith (",698,699]}"));
    EXPECT_FALSE (line.contains ("truncated"));
}

TEST_F (HttpRequestTest, ContentTypeDecidesWhetherTheBodyIsJson)
{
    server.on ("GET", "/html", ScriptedReply::text ("{\"a\":1}", 200, "text/html"));
    // The type is matched without regard to case, and the character set after the semicolon does
    // not matter.
    server.on ("GET", "/mixed", ScriptedReply::text ("{\"a\":1}", 200, "Application/JSON; charset=utf-8"));
    server.on ("GET", "/broken", ScriptedReply::json ("{\"a\":"));
    // An empty JSON body also reads as null, but without a parse error in the log, which is why
    // only the broken body is counted below.
    server.on ("GET", "/empty", ScriptedReply::json (""));
    {
        QlsHttpRequest html (url ("html"), {}, {}, "", HttpMethod::GET);
        html.perform (299);
        EXPECT_TRUE (html.readJsonResponse().is_null());

        QlsHttpRequest mixed (url ("mixed"), {}, {}, "", HttpMethod::GET);
        mixed.perform (299);
        EXPECT_EQ (mixed.readJsonResponse()["a"], 1);

        QlsHttpRequest broken (url ("broken"), {}, {}, "", HttpMethod::GET);
        broken.perform (299);
        EXPECT_TRUE (broken.readJsonResponse().is_null());

        QlsHttpRequest empty (url ("empty"), {}, {}, "", HttpMethod::GET);
        empty.perform (299);
        EXPECT_TRUE (empty.readJsonResponse().is_null());
    }
    // The wrong type is named in place of the body, although this body would have parsed.
    EXPECT_EQ (log.count ("Response Body       :  Content Type is [text/html]"), 1);
    EXPECT_EQ (log.count ("Could not parse 'json' response: "), 1);
    EXPECT_EQ (log.count ("Response Body       :  {\"a\":"), 2) << "broken body logged raw, mixed one re-serialised";
}

TEST_F (HttpRequestTest, RedactedKeysAreMaskedInTheLogOnly)
{
    // One key sits in a nested object and the other in an object inside an array, so the masking
    // has to go through both.
    server.on ("GET", "/user", ScriptedReply::json (R"({"data":{"n":1,"email":"a"},"list":[{"WaveGraphData":[1,2]}]})"));
    nlohmann::json value;
    {
        QlsHttpRequest request (url ("user"), {}, {}, "", HttpMethod::GET);
        request.perform (299);
        // The keys to mask arrive with the read, so the block for a successful exchange cannot be
        // written before it.
        value = request.readJsonResponse ({ "email", "WaveGraphData" });
    }
    EXPECT_EQ (value["data"]["email"], "a");
    EXPECT_EQ (value["list"][0]["WaveGraphData"].size(), 2u);
    // The whole value of a masked key is replaced, even an array. "email" comes before "n" because
    // nlohmann::json keeps its keys sorted, not in the order received.
    EXPECT_EQ (lineStartingWith ("Response Body"), R"(Response Body       :  {"data":{"email":"*redacted*","n":1},"list":[{"WaveGraphData":"*redacted*"}]})");
}

TEST_F (HttpRequestTest, LongRequestBodiesAndSensitiveExchangesAreCutFromTheLog)
{
    server.on ("POST", "/long", ScriptedReply::json (R"({"secret":"s3"})"));
    {
        // Of these 600 characters the log keeps 512 and a note that the rest was cut.
        QlsHttpRequest request (url ("long"), {}, {}, repeated ('x', 600), HttpMethod::POST);
        request.perform (299);
        request.readJsonResponse();
    }
    EXPECT_EQ (lineStartingWith ("Request entity body"), "Request entity body :  " + repeated ('x', 512) + "\n...truncated");
    {
        QlsHttpRequest request (url ("long"), {}, {}, "password=hunter2", HttpMethod::POST);
        // Set before perform, because an exchange that fails is logged in there.
        request.setSensitive (true);
        request.perform (299);
        request.readJsonResponse();
    }
    // The string is left open on purpose: the parser's error message quotes the text it last read,
    // which would carry the value into the log by another way.
    server.on ("POST", "/broken", ScriptedReply::json (R"({"token":"SECRETTOKEN)"));
    {
        QlsHttpRequest request (url ("broken"), {}, {}, "x", HttpMethod::POST);
        request.setSensitive (true);
        request.perform (299);
        EXPECT_TRUE (request.readJsonResponse().is_null());
    }
    const auto all = log.lines().joinIntoString ("\n");
    EXPECT_FALSE (all.contains ("hunter2"));
    EXPECT_FALSE (all.contains ("SECRETTOKEN")) << "not even in the parser's message";
    // Two, for the two sensitive exchanges; the first request in this test was logged openly.
    EXPECT_EQ (log.count ("Request entity body :  suppressed for security"), 2);
    EXPECT_EQ (log.count ("Response Body       :  suppressed for security"), 2);
}

TEST_F (HttpRequestTest, TextReadsAndUnperformedRequestsLogTheirState)
{
    server.on ("GET", "/text", ScriptedReply::text ("hello", 200));
    {
        QlsHttpRequest request (url ("text"), {}, {}, "", HttpMethod::GET);
        request.perform (299);
        // Read as text, the body is logged as it came, with no check of its content type.
        EXPECT_EQ (request.readResponseText(), "hello");
    }
    EXPECT_EQ (lineStartingWith ("Response Body"), "Response Body       :  hello");
    {
        // The value 12 matches no named method. As the request is not performed either, reading
        // gives null and the block uses its own labels for a call that has not been made.
        QlsHttpRequest never (url ("text"), {}, {}, "", static_cast<HttpMethod> (12));
        EXPECT_TRUE (never.readJsonResponse().is_null());
    }
    EXPECT_EQ (lineStartingWith ("URL (not yet called)"), "URL (not yet called):  " + url ("text"));
    EXPECT_EQ (lineStartingWith ("Info"), "Info                :  Not Yet Called");
    EXPECT_EQ (httpMethodName (static_cast<HttpMethod> (12)), "UNKNOWN");
    EXPECT_EQ (httpMethodName (HttpMethod::PATCH), "PATCH");
}

TEST_F (HttpRequestTest, WithNoServerListeningPerformReturnsZeroAndLogsNullResponse)
{
    const auto deadPort = server.port();
    juce::String deadUrl;
    {
        // This server lives just long enough to be given a port. Once the block ends nothing
        // listens there, so the address is well formed but the connection fails.
        LoopbackServer other;
        deadUrl = other.baseUrl() + "gone";
    }
    ASSERT_NE (deadPort, 0);

    QlsHttpRequest request (deadUrl, {}, {}, "", HttpMethod::GET);
    // No answer at all is reported as 0, distinct from the -1 for a second call.
    EXPECT_EQ (request.perform (299), 0);
    // A refused connection must be noticed as such and not by waiting for the time-out.
    EXPECT_LT (request.getResponse()->durationMs, (juce::int64) QlsHttpRequest::connectionTimeoutMs);
    EXPECT_EQ (request.getResponseStream(), nullptr);
    // The request is still alive here, so the failure must have been logged by perform itself.
    EXPECT_EQ (lineStartingWith ("Response Body"), "Response Body       :  Null Response");
    EXPECT_EQ (lineStartingWith ("Status code"), "Status code         :  0");
}

// An empty token stays empty and a short one shows the ellipsis alone, since four characters would
// give away most of it. A leading space is trimmed before the first four characters are taken.
TEST (HttpRequestLog, MasksTokensWithoutGivingShortOnesAway)
{
    const juce::String e (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    EXPECT_EQ (QlsHttpRequest::maskToken (""), "");
    EXPECT_EQ (QlsHttpRequest::maskToken ("short"), e);
    EXPECT_EQ (QlsHttpRequest::maskToken (" eyJhbGciOiJIUzI1NiJ9.payload"), "eyJh" + e);
}

namespace
{
    /** One GET performed on a thread of its own or as a pool job, the two ways the plug-in's
        exchanges run; keeps what perform() returned. */
    struct BackgroundGet
    {
        juce::String url;
        // Starts at a value that differs from the 0 and -1 which perform can return, so an
        // exchange that did not finish is not taken for one that failed.
        std::atomic<int> status { -2 };
        std::atomic<bool> noStream { false };

        void run()
        {
            QlsHttpRequest request (url, {}, {}, "", HttpMethod::GET);
            status = request.perform (299);
            // Recorded here because the request, and with it the response, is gone when the
            // function returns.
            noStream = request.getResponseStream() == nullptr;
        }
    };

    struct GetThread : juce::Thread
    {
        explicit GetThread (BackgroundGet& g)
            : juce::Thread ("get"),
              get (g)
        {
        }
        void run() override { get.run(); }
        // Only a reference, so the BackgroundGet must outlive the thread; the tests declare it
        // first for that reason. GetJob relies on the same order.
        BackgroundGet& get;
    };

    struct GetJob : juce::ThreadPoolJob
    {
        explicit GetJob (BackgroundGet& g)
            : juce::ThreadPoolJob ("get"),
              get (g)
        {
        }
        JobStatus runJob() override
        {
            get.run();
            return jobHasFinished;
        }
        BackgroundGet& get;
    };
}

TEST_F (HttpRequestTest, AnExchangeEndsWhenItsThreadOrJobIsAskedToExit)
{
    // The reply would come long after any bound an instance's shut-down allows.
    server.on ("GET", "/slow", ScriptedReply { 200, "{}", "application/json", {}, 60000 });

    for (const bool asPoolJob : { false, true })
    {
        SCOPED_TRACE (asPoolJob ? "pool job" : "thread");
        // The server keeps its record across both rounds, so the loop waits for one request more
        // than before and not for any request.
        const auto before = server.requests().size();
        BackgroundGet get { url ("slow") };
        GetThread thread (get);
        juce::ThreadPool pool (1);

        if (asPoolJob)
            pool.addJob (new GetJob (get), true);
        else
            thread.startThread();

        // Once the server has the request, the exchange has begun and the exit signal below is
        // bound to interrupt it.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return server.requests().size() > before; }));
        juce::Thread::sleep (100); // well inside the wait for the reply

        // Both bounds are far below the reply's delay and the connection time-out.
        const auto ended = asPoolJob ? pool.removeAllJobs (true, 5000) : thread.stopThread (5000);
        // True means that the thread or job ended within the five seconds, so its results are
        // final and can be read.
        EXPECT_TRUE (ended);
        // An interrupted exchange looks the same as one that found no server: status 0 and no
        // stream.
        EXPECT_EQ (get.status, 0);
        EXPECT_TRUE (get.noStream);
    }
}

TEST_F (HttpRequestTest, AFarewellExchangeBegunAfterTheExitRequestGoesOutAndStillEnds)
{
    // A thread that sends its last call while it is being stopped: the call reaches the service,
    // and a service that does not answer cannot keep the thread past its owner's wait (after
    // which the thread would be killed, taking the host with it).
    server.on ("GET", "/slow", ScriptedReply { 200, "{}", "application/json", {}, 60000 });

    struct FarewellThread : juce::Thread
    {
        explicit FarewellThread (BackgroundGet& g)
            : juce::Thread ("farewell"),
              get (g)
        {
        }
        void run() override
        {
            // Raising its own exit flag first fixes the order: the exchange starts with the flag
            // already set, which an outside stop could not guarantee.
            signalThreadShouldExit();
            get.run();
        }
        BackgroundGet& get;
    };

    struct FarewellJob : juce::ThreadPoolJob
    {
        explicit FarewellJob (BackgroundGet& g)
            : juce::ThreadPoolJob ("farewell"),
              get (g)
        {
        }
        JobStatus runJob() override
        {
            // The job's counterpart of the flag above, seen by the exchange through the pool job
            // instead of the thread.
            signalJobShouldExit();
            get.run();
            return jobHasFinished;
        }
        BackgroundGet& get;
    };

    for (const bool asPoolJob : { false, true })
    {
        SCOPED_TRACE (asPoolJob ? "pool job" : "thread");
        const auto before = server.requests().size();
        BackgroundGet get { url ("slow") };
        FarewellThread thread (get);
        juce::ThreadPool pool (1);

        if (asPoolJob)
            pool.addJob (new FarewellJob (get), true);
        else
            thread.startThread();

        // The arrival of the request proves that a flag set beforehand does not suppress the call.
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return server.requests().size() > before; }));

        // Passing false leaves running jobs without a further signal, as the job has already
        // signalled itself; the exchange has to end of its own accord.
        const auto ended = asPoolJob ? pool.removeAllJobs (false, 5000) : thread.stopThread (5000);
        EXPECT_TRUE (ended);
        EXPECT_EQ (get.status, 0);
    }
}

// Audio goes both ways in bodies of megabytes, and must arrive whole however it is read; every
// header of the answer comes through, the first one (the loopback server's "Server") included.
TEST_F (HttpRequestTest, LargeBodiesGoBothWaysWholeAndEveryHeaderComesBack)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random (7);
    // The size, 3145745 bytes, is no multiple of a usual buffer size, so the last piece is a
    // partial one. The upload's extra 5 bytes do the same for the other direction.
    std::string download (3 * 1024 * 1024 + 17, '\0');
    for (auto& c : download)
        c = (char) random.nextInt (256);

    auto reply = ScriptedReply::text (download, 200, "audio/ogg");
    reply.headers = { { "X-First", "one" }, { "X-Second", "two" } };
    server.on ("POST", "/upload", reply);

    juce::MemoryBlock upload (2 * 1024 * 1024 + 5);
    for (size_t i = 0; i < upload.getSize(); ++i)
        upload[i] = (char) random.nextInt (256);

    QlsHttpRequest request (url ("upload"), {}, { "Content-Type: application/octet-stream" }, upload, HttpMethod::POST);
    ASSERT_EQ (request.perform (299), 200);

    const auto headers = request.getResponse()->headers;
    EXPECT_EQ (headers["Server"], "qls-loopback");
    EXPECT_EQ (headers["Content-Type"], "audio/ogg");
    EXPECT_EQ (headers["X-First"], "one");
    EXPECT_EQ (headers["X-Second"], "two");

    auto* stream = request.getResponseStream();
    ASSERT_NE (stream, nullptr);
    // The total length is known before anything has been read.
    EXPECT_EQ (stream->getTotalLength(), (juce::int64) download.size());

    // Odd-sized reads, as a copy into a file makes them.
    std::string received;
    char chunk[1000];
    // A read may return less than a full chunk, so only the bytes reported are appended; zero or a
    // negative result ends the loop.
    for (int got; (got = stream->read (chunk, sizeof (chunk))) > 0;)
        received.append (chunk, (size_t) got);

    EXPECT_TRUE (stream->isExhausted());
    EXPECT_EQ (received.size(), download.size());
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
    // data.
    EXPECT_TRUE (received == download);

    const auto sent = server.requestsTo ("/upload");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].body.size(), upload.getSize());
    // Compared as raw memory, since the random bytes include zeros that would end a text
    // comparison.
    EXPECT_EQ (0, std::memcmp (sent[0].body.data(), upload.getData(), upload.getSize()));
}

// The sample store takes a download's stream out of its request and lets it go before the
// request, whose exit canceller still listens to the thread: an exit signal in between must reach
// nothing (AddressSanitizer reports it if it reaches the stream that is gone).
TEST_F (HttpRequestTest, AnExitSignalAfterTheBodyWasTakenAndLetGoReachesNothing)
{
    server.on ("GET", "/audio", ScriptedReply::text ("bytes", 200, "audio/ogg"));

    struct Taker : juce::Thread
    {
        explicit Taker (juce::String a)
            : juce::Thread ("Taker"),
              address (std::move (a))
        {
        }

        void run() override
        {
            // Made on the taker's own thread, so that this is the thread whose exit signal the
            // request listens for.
            QlsHttpRequest request (address, {}, {}, juce::MemoryBlock(), HttpMethod::GET);

            if (request.perform (299) == 200)
            {
                // Moving the stream out leaves the response without one, and the reset then
                // destroys it while the request is still alive.
                std::unique_ptr<juce::InputStream> body = std::move (request.getResponse()->stream);
                body.reset();
            }

            // Tells the test that the stream is gone, so that the stop cannot come too early and
            // merely interrupt the exchange.
            streamGone = true;

            // Keeps run, and with it the request, alive until the exit signal arrives; returning
            // earlier would destroy the listener that the test is about.
            while (! threadShouldExit())
                wait (10);
        }

        const juce::String address;
        std::atomic<bool> streamGone { false };
    };

    Taker taker (url ("audio"));
    taker.startThread();
    ASSERT_TRUE (runMessageLoopUntil ([&taker]
        { return taker.streamGone.load(); }));
    // Sends the exit signal to the thread's listeners and waits for the loop above to end.
    EXPECT_TRUE (taker.stopThread (5000));
}
