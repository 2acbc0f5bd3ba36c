/*
 * Checks how arbitrary text becomes a single file name component, by tables of input and result.
 * The plain form may give different texts the same name, whereas the unique form must keep them
 * apart.
 */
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

    // Names are cut to 120 characters, which makes the 130 and 131 character texts in the next
    // test reduce alike.
    EXPECT_EQ (qls::safeFileName (juce::String::repeatedString ("x", 500)).length(), 120);
    EXPECT_EQ (qls::safeFileName (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")));
}

TEST (SafeFileName, TheUniqueFormKeepsSafeNamesAndTellsEveryOtherTextApart)
{
    // Safe texts keep their names.
    for (const auto* text : { "loop-1234", "Velvet Keys", "a_b", "loop.1" })
        EXPECT_EQ (qls::uniqueSafeFileName (text), juce::String (text)) << text;

    // Texts that reduce alike get names of their own, each still one safe component.
    const juce::String clashing[] = { "a_b", "a/b", "a\\b", "a:b", "a?b", "/a_b", "a_b.", "a_b ",
        juce::String::repeatedString ("x", 130), juce::String::repeatedString ("x", 131) };
    juce::StringArray names;

    for (const auto& text : clashing)
    {
        const auto name = qls::uniqueSafeFileName (text);
        // A unique name must pass through the plain form unchanged, or a second reduction could
        // bring the clash back.
        EXPECT_EQ (qls::safeFileName (name), name) << text;
        EXPECT_LE (name.length(), 120) << text;
        // "a_b" is safe and keeps its name, so "a/b" and the others may not end up with it.
        EXPECT_FALSE (names.contains (name)) << text;
        names.add (name);
    }

    // Stable: the same text always gives the same name, readable in front.
    EXPECT_EQ (qls::uniqueSafeFileName ("a/b"), qls::uniqueSafeFileName ("a/b"));
    EXPECT_TRUE (qls::uniqueSafeFileName ("Drums/Bass").startsWith ("Drums_Bass~"));
    // Ten readable characters, the "~" and a tail of twelve.
    EXPECT_EQ (qls::uniqueSafeFileName ("Drums/Bass").length(), 10 + 1 + 12);
}
