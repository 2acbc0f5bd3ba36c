/*
 * Compares the HMAC-SHA-256 functions with published vectors, then checks the text form for letter
 * case and empty input. Small helpers turn literals into memory blocks, and one loop runs the
 * whole table.
 */
#include "service/QlsHmac.h"

#include <gtest/gtest.h>

namespace
{
    juce::MemoryBlock hex (const char* text)
    {
        juce::MemoryBlock b;
        b.loadFromHexString (text);
        return b;
    }

    // Makes the keys and data that consist of one byte value n times over.
    juce::MemoryBlock repeated (juce::uint8 byte, size_t n)
    {
        juce::MemoryBlock b (n);
        b.fillWith (byte);
        return b;
    }

    juce::MemoryBlock text (const char* t)
    {
        // strlen leaves out the terminating zero, which would otherwise be hashed too and change
        // the result.
        return { t, strlen (t) };
    }
}

// The test vectors of RFC 4231 for HMAC-SHA-256.
TEST (Hmac, MatchesTheRfc4231Vectors)
{
    struct Case
    {
        juce::MemoryBlock key, data;
        const char* mac;
        // How many leading bytes are compared: 16 where the table holds only 32 hex digits,
        // otherwise all 32.
        size_t comparedBytes;
    };

    // The 131-byte keys are longer than SHA-256's 64-byte block and so take the path that hashes
    // the key first.
    const std::vector<Case> cases {
        { repeated (0x0b, 20), text ("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32 },
        { text ("Jefe"), text ("what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32 },
        { repeated (0xaa, 20), repeated (0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32 },
        { hex ("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated (0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32 },
        { repeated (0x0c, 20), text ("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b", 16 },
        { repeated (0xaa, 131), text ("Test Using Larger Than Block-Size Key - Hash Key First"), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32 },
        { repeated (0xaa, 131), text ("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm."),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32 },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto mac = qls::hmacSha256 (c.key.getData(), c.key.getSize(), c.data.getData(), c.data.getSize());
        // The result is full length even for the truncated vector; only the comparison is cut.
        ASSERT_EQ (mac.getSize(), 32u);
        // Group size 0 leaves out the spaces between bytes, to match the table.
        EXPECT_EQ (juce::String::toHexString (mac.getData(), (int) c.comparedBytes, 0), c.mac) << "test case " << (i + 1);
    }
}

TEST (Hmac, HexFormIsLowercaseAndEmptyForEmptyInputs)
{
    EXPECT_EQ (qls::hmacSha256Hex ("Jefe", "what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Either input being empty gives an empty string instead of a code.
    EXPECT_EQ (qls::hmacSha256Hex ("", "nonce"), "");
    EXPECT_EQ (qls::hmacSha256Hex ("password", ""), "");
}
