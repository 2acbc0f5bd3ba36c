#include "core/QlsSafeFileName.h"

#include <gtest/gtest.h>

TEST (SafeFileName, KeepsOrdinaryNamesAndReducesTheRestToOneComponent)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    const Case cases[] = {
        { "loop-1234", "loop-1234" },
        { "Velvet Keys", "Velvet Keys" },
        { "9f86d081-884c-4d63", "9f86d081-884c-4d63" },
        { "Drums/Bass", "Drums_Bass" },
        { "..\\..\\boot.ini", "_.._boot.ini" },
        { "../../etc/passwd", "_.._etc_passwd" },
        { "/absolute", "_absolute" },
        { "..", "_" },
        { ".", "_" },
        { "", "_" },
        { ".hidden", "hidden" },
        { "name. . ", "name" },
        { "tab\there\nnew", "tab_here_new" },
        { "a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qls::safeFileName (c.text), juce::String (c.expected)) << c.text;

    EXPECT_EQ (qls::safeFileName (juce::String::repeatedString ("x", 500)).length(), 120);
    EXPECT_EQ (qls::safeFileName (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")));
}
