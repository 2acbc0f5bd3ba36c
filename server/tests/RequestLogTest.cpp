// The service's own log carries method, path, status and time, never a secret, and
// what it quotes from a request stays text.

#include "http/LogText.h"
#include "security/Crypto.h"
#include "support/Captures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

// Checks the service's request log from outside: a running service is given a callback that
// collects its log lines, requests go in over the network, and the collected lines are then
// searched. The first test looks for secrets that passed through the requests, the second for raw
// bytes of a hostile path. The last calls the escaping function directly, pinning the exact text
// for each kind of byte.
TEST (RequestLog, NamesEachRequestAndHoldsNoSecret)
{
    // Declared before the service so that they outlive it: the callback holds references to both
    // and may run until the service is destroyed.
    std::mutex lock;
    std::vector<std::string> lines;
    RunningService service (RunningService::testConfig(), [&] (const std::string& line)
        {
                                std::lock_guard<std::mutex> g (lock);
                                lines.push_back (line); });

    const std::string email = "subscriber@quillora.local";
    const std::string password = service.passwordOf (email);
    const auto login = service.login (email, password);
    ASSERT_FALSE (login.is_null());
    const std::string token = login.at ("token");
    auto c = service.client();
    Multipart refresh;
    refresh.fields = { { "user", email }, { "token", login.at ("refresh_token") } };
    const auto renewed = json::parse (c.Post ("/api/v5/auth/refreshsession", refresh.body(), refresh.contentType())->body);
    const std::string current = renewed.at ("token"); // the refresh retired the first access token
    c.Post ("/api/v5/purchase", tokenHeader (current), "loopId=QL0002", "application/x-www-form-urlencoded");
    // Letters, digits, a dot and a hyphen only, which form and URL encoding leave unchanged, so a
    // plain search of the log would find it.
    const std::string socialId = "Lg9.Q-x2";
    c.Post ("/api/v5/auth/storeSocialLoginToken", "pluginId=" + socialId, "application/x-www-form-urlencoded");
    c.Get ("/plugin/" + socialId + "/AP");
    // The same purchase as before, but this time the reply is parsed for the signed audio URL.
    const auto owned = json::parse (c.Post ("/api/v5/purchase", tokenHeader (current), "loopId=QL0002", "application/x-www-form-urlencoded")->body);
    const std::string url = owned.at ("data").at ("newAudioUrl");
    // Takes everything after "&s=" to the end of the URL, so the signature has to be the last
    // parameter.
    const std::string signature = url.substr (url.find ("&s=") + 3);
    c.Get (url.substr (url.find ("/audio/")));

    std::lock_guard<std::mutex> g (lock);
    // Six requests go through c besides the login; stopping here keeps the search below from
    // passing on an empty log.
    ASSERT_GE (lines.size(), 6u);
    bool sawLogin = false;
    for (const auto& line : lines)
    {
        sawLogin = sawLogin || line.find ("POST /api/v5/auth/login 200") != std::string::npos;
        for (const std::string& secret : { password, token, login.at ("refresh_token").get<std::string>(), renewed.at ("token").get<std::string>(),
                 renewed.at ("refresh_token").get<std::string>(), socialId, signature })
            EXPECT_EQ (line.find (secret), std::string::npos) << line;
    }
    EXPECT_TRUE (sawLogin);
}

TEST (RequestLog, ControlAndInvalidBytesOfARequestLineAreEscaped)
{
    std::mutex lock;
    std::vector<std::string> lines;
    RunningService service (RunningService::testConfig(), [&] (const std::string& line)
        {
                                std::lock_guard<std::mutex> g (lock);
                                lines.push_back (line); });

    // A path that would turn an operator's terminal red and then clear it, sent raw.
    const int fd = connectToLoopback (service.port());
    ASSERT_GE (fd, 0);
    // "Connection: close" makes the server end the stream, which is what ends the recv loop below.
    const std::string request = "GET /api/\x1b[31m\xff\x1b[2J\x9b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ (::send (fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t) request.size());
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0)
        reply.append (buffer, (size_t) n);
    ::close (fd);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ (reply.rfind ("HTTP/1.1 404", 0), 0u) << reply;

    std::lock_guard<std::mutex> g (lock);
    bool logged = false;
    for (const auto& line : lines)
    {
        // Each unsafe byte becomes four visible characters: the single byte 0x1b is logged as a
        // backslash, x, 1, b.
        logged = logged || line.find ("GET /api/\\x1b[31m\\xff\\x1b[2J\\x9b 404") != std::string::npos;
        for (unsigned char c : line)
            EXPECT_TRUE (c >= 0x20 && c < 0x7f) << line;
    }
    EXPECT_TRUE (logged);
}

TEST (RequestLog, LogTextKeepsUtf8AndEscapesEverythingElse)
{
    // The control character row passes its length because a NUL would otherwise end the string. C2
    // 9B is well-formed UTF-8 for U+009B, so it is escaped as a code point, while malformed
    // sequences are escaped byte by byte.
    const struct
    {
        std::string in, out;
    } cases[] = {
        { "GET /api/version", "GET /api/version" },
        { "caf\xc3\xa9 \xe2\x99\xab", "caf\xc3\xa9 \xe2\x99\xab" },       // UTF-8 stays
        { "a\x1b[2Jb", "a\\x1b[2Jb" },                                    // ESC
        { std::string ("\0\t\r\n\x7f", 5), "\\x00\\x09\\x0d\\x0a\\x7f" }, // C0 and DEL
        { "\xc2\x9b", "\\u009b" },                                        // C1 (CSI) in UTF-8
        { "\xff\xfe", "\\xff\\xfe" },                                     // never UTF-8
        { "\xc0\xaf", "\\xc0\\xaf" },                                     // over-long
        { "\xed\xa0\x80", "\\xed\\xa0\\x80" },                            // a surrogate
        { "\xe2\x99", "\\xe2\\x99" },                                     // cut short
        { "back\\slash", "back\\\\slash" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (logSafe (k.in), k.out) << k.in;
    // With false the backslash is not doubled, unlike in the table's last row, so text escaped
    // earlier is not escaped twice.
    EXPECT_EQ (logSafe ("already \\x1b", false), "already \\x1b") << "the writer leaves escaped lines as they are";
}
