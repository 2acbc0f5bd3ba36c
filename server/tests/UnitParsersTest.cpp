// Small pure parts: form and multipart parsing, HMAC, key shifts, shift ranges.

#include "api/MatchRoutes.h"
#include "http/FormParser.h"
#include "http/MultipartParser.h"
#include "matching/LoopMatcher.h"
#include "security/Crypto.h"

#include <gtest/gtest.h>

using namespace qsv;

// Feeds literal inputs straight to the parsers, the HMAC and the key arithmetic, with no service
// running. Malformed input is expected to be refused as a whole: the form and multipart parsers
// return an empty result and the shift range parser returns false. The tests share no state, so
// they can run in any order.
TEST (FormParser, DecodesAndRejects)
{
    // The escaped %26 must not split the pair: fields are separated first and decoded afterwards.
    // A name without "=" counts as present with an empty value.
    const auto f = FormParser::parse ("a%20b=c%26d&x=1+2&empty=&flag");
    ASSERT_TRUE (f);
    EXPECT_EQ (f->at ("a b"), "c&d");
    EXPECT_EQ (f->at ("x"), "1 2");
    EXPECT_EQ (f->at ("empty"), "");
    EXPECT_EQ (f->at ("flag"), "");
    // In turn: escapes cut short, digits that are not hex, an encoded zero byte and a field
    // without a name.
    for (const char* bad : { "a=%", "a=%4", "a=%zz", "a=%00", "=value" })
        EXPECT_FALSE (FormParser::parse (bad)) << bad;
}

TEST (MultipartParser, ReadsThePlugInsLayoutAndRejectsDamage)
{
    // The file's data ends in a line break and two dashes, which begins like a delimiter but lacks
    // the boundary, so it must stay in the data.
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n--b\r\n"
                             "Content-Disposition: form-data; name=\"File\"; filename=\"Quil.ogg\"\r\nContent-Type: audio/ogg\r\n"
                             "Content-Transfer-Encoding: binary\r\n\r\nOggS\r\n--\r\n--b--\r\n";
    const auto parts = MultipartParser::parse (body, "b");
    ASSERT_TRUE (parts);
    ASSERT_EQ (parts->size(), 2u);
    EXPECT_EQ ((*parts)[0].name, "user");
    EXPECT_EQ ((*parts)[0].data, "a");
    EXPECT_TRUE ((*parts)[1].isFile);
    EXPECT_EQ ((*parts)[1].data, "OggS\r\n--");

    EXPECT_EQ (MultipartParser::boundaryOf ("multipart/form-data; boundary=7f3a\r\n"), "7f3a");
    EXPECT_EQ (MultipartParser::boundaryOf ("multipart/form-data; boundary=\"q q\""), "q q");
    EXPECT_EQ (MultipartParser::boundaryOf ("text/plain; boundary=x"), "");
    // The cuts fall after the first delimiter line, twice inside the first part's header, and
    // before the closing delimiter's last two dashes.
    for (size_t cut : { size_t (5), size_t (20), size_t (45), body.size() - 4 })
        EXPECT_FALSE (MultipartParser::parse (body.substr (0, cut), "b")) << cut;
    EXPECT_FALSE (MultipartParser::parse ("--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--\r\n", "b")); // no name
}

TEST (Crypto, HmacMatchesRfc4231)
{
    EXPECT_EQ (Crypto::hmacSha256Hex ("Jefe", "what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ (Crypto::randomHex (16).size(), 32u);
    EXPECT_NE (Crypto::randomHex (16), Crypto::randomHex (16));
}

TEST (LoopMatcher, KeyShiftTreatsRelativeKeysAsOne)
{
    struct Case
    {
        int capture;
        bool captureMinor;
        int loop;
        bool loopMinor;
        int down, up;
        std::optional<int> shift;
    };
    // The shift is capture minus loop, with a minor key counted as its relative major (A minor: 9
    // + 3 = 12, so 0), moved by 12 into the range. D to B gives 2 - 11 = -9, so 3. For 0 - 6 = -6
    // the range -5 to 6 takes 6, while -2 to 3 holds neither.
    const Case cases[] = {
        { 0, false, 9, true, -5, 6, 0 },   // C major capture, A minor loop: same key
        { 9, true, 0, false, -5, 6, 0 },   // and the other way round
        { 2, false, 11, false, -5, 6, 3 }, // D capture, B loop: up 3
        { 2, false, 0, false, -5, 6, 2 },
        { 0, false, 7, false, -5, 6, 5 },
        { 0, false, 6, false, -5, 6, 6 },
        { 0, false, 5, false, -5, 6, -5 },
        { 0, false, 6, false, -2, 3, std::nullopt },
    };
    for (const auto& k : cases)
        EXPECT_EQ (LoopMatcher::keyShift (k.capture, k.captureMinor, k.loop, k.loopMinor, k.down, k.up), k.shift)
            << k.capture << " " << k.loop;
}

TEST (MatchRoutes, ShiftRangeText)
{
    int down = 0, up = 0;
    EXPECT_TRUE (MatchRoutes::parseShiftRange ("[-5,6]", down, up));
    EXPECT_EQ (down, -5);
    EXPECT_EQ (up, 6);
    // Besides missing brackets and letters, a reversed range, a lower bound of -13 and a space
    // after the comma are refused.
    for (const char* bad : { "", "[-5,6", "-5,6]", "[6,-5]", "[-5;6]", "[-13,6]", "[a,b]", "[-5, 6]" })
        EXPECT_FALSE (MatchRoutes::parseShiftRange (bad, down, up)) << bad;
}
