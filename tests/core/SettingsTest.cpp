/*
 * Checks QlsSettings against files in a temporary home: defaults, environment names, colour texts,
 * change notices and saving. Defaults for plain values are passed in by the caller at each read,
 * while the environment and the colours have their own. Notices from the underlying file arrive
 * through the message loop, so tests run it before counting them. Saving is checked by letting one
 * object go and reading the file again.
 */
#include "core/QlsSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using qls::test::TempHome;
using Environment = QlsSettings::Environment;

namespace
{
    // A juce::ChangeBroadcaster delivers later and merges changes that are still waiting. Tests
    // therefore wait for each notice before making the next change.
    struct ChangeProbe : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    };

    struct ColourCounter : public QlsSettings::Listener
    {
        void coloursChanged (QlsSettings&) override { ++calls; }
        int calls = 0;
    };
}

TEST (Settings, DefaultsWithoutAFile)
{
    TempHome home;
    QlsSettings settings;

    // Constructing the settings must not create the file.
    EXPECT_FALSE (home.appFolder().getChildFile ("QuilloraLoopScout.settings").exists());
    EXPECT_DOUBLE_EQ (settings.getDoubleValue ("playVolume", -6.0), -6.0);
    EXPECT_EQ (settings.getIntValue ("barsToMatch", 4), 4);
    EXPECT_TRUE (settings.getBoolValue ("syncToMatchPoint", true));
    EXPECT_EQ (settings.getEnvironment(), Environment::production);
    EXPECT_EQ (settings.getColourBg1(), 0xff361f44u);
    EXPECT_EQ (settings.getColourBg2(), 0xff102832u);
    EXPECT_EQ (settings.getColourAccent(), 0xff00c2a2u);
}

// Case counts and nothing is trimmed in front: "Dev" and " dev" both fall back to production, as
// does unknown or empty text. Text after the first space is ignored.
TEST (Settings, EnvironmentComesFromTheFirstWordComparedExactly)
{
    const std::pair<const char*, Environment> cases[] = {
        { "dev", Environment::development },
        { "staging", Environment::staging },
        { "staging extra words", Environment::staging },
        { "beta", Environment::beta },
        { "Dev", Environment::production },
        { "prod", Environment::production },
        { "", Environment::production },
        { " dev", Environment::production },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (QlsSettings::environmentFromText (text), expected) << "\"" << text << "\"";
}

TEST (Settings, EnvironmentIsReadFromTheFileAtConstruction)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("s.settings");
    file.replaceWithText (R"(<?xml version="1.0"?><PROPERTIES><VALUE name="platformOverride" val="staging extra words"/></PROPERTIES>)");

    // The file must be complete before this line, as the environment is read during construction.
    QlsSettings settings (file);
    EXPECT_EQ (settings.getEnvironment(), Environment::staging);
}

// Leading # signs are dropped, then the length decides. Six digits get full opacity, so 102832
// becomes ff102832; eight already hold the alpha in front; any other length, such as the seven of
// FF10283, gives opaque red.
TEST (Settings, ParsesColourTexts)
{
    const std::pair<const char*, juce::uint32> cases[] = {
        { "#102832", 0xff102832 },
        { "102832", 0xff102832 },
        { "##102832", 0xff102832 },
        { "80ffaa00", 0x80ffaa00 },
        { "80FFAA00", 0x80ffaa00 },
        { "FF10283", 0xffff0000 },
        { "", 0xffff0000 },
        { "#12345", 0xffff0000 },
    };

    for (const auto& [text, argb] : cases)
        EXPECT_EQ (parseColour (text), argb) << text;
}

TEST (Settings, ListenersHearColourChangesOnly)
{
    TempHome home;
    QlsSettings settings (home.folder().getChildFile ("s.settings"));
    ChangeProbe probe;
    ColourCounter counter;
    settings.getFile().addChangeListener (&probe);
    settings.addListener (&counter);

    settings.setValue ("playVolume", -12.0);
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return probe.calls == 1; }));
    // The probe has already heard the volume change, so the zero shows that it was filtered out
    // and not merely late.
    EXPECT_EQ (counter.calls, 0);

    settings.setValue ("colourAccent", "FF112233");
    ASSERT_TRUE (qls::test::runMessageLoopUntil ([&]
        { return probe.calls == 2; }));
    EXPECT_EQ (counter.calls, 1);
    EXPECT_EQ (settings.getColourAccent(), 0xff112233u);

    // probe and counter were declared after settings and are destroyed first, so they must be
    // removed while they still exist.
    settings.removeListener (&counter);
    settings.getFile().removeChangeListener (&probe);
}

TEST (Settings, UnreadableFilesYieldDefaults)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("bad.settings");

    juce::MemoryBlock binaryGarbage;
    // PROP is the tag that opens JUCE's binary properties format, so this file gets past the
    // format check and fails further in. The other sample fails as XML.
    binaryGarbage.append ("PROP", 4);
    const juce::uint8 junk[] = { 0xff, 0xff, 0xff, 0x7f, 0x01, 0x02, 0x03 };
    binaryGarbage.append (junk, sizeof (junk));

    juce::MemoryBlock notXml;
    notXml.append ("this is { not xml", 17);

    for (const auto* contents : { &binaryGarbage, &notXml })
    {
        ASSERT_TRUE (file.replaceWithData (contents->getData(), contents->getSize()));
        QlsSettings settings (file);

        EXPECT_DOUBLE_EQ (settings.getDoubleValue ("playVolume", -6.0), -6.0);
        EXPECT_EQ (settings.getIntValue ("shiftDown", -5), -5);
        EXPECT_EQ (settings.getEnvironment(), Environment::production);
        EXPECT_EQ (settings.getColourAccent(), 0xff00c2a2u);
    }
}

TEST (Settings, ChangesAreSavedWithoutWritingDefaults)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("s.settings");

    {
        QlsSettings settings (file);
        // Reading with a default must leave no entry behind, which the count of one child element
        // below confirms.
        settings.getIntValue ("barsToMatch", 4);
        // The end of this block destroys the settings, and by then the change has to be on disk.
        settings.setValue ("barsToMatch", 8);
    }

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_EQ (xml->getNumChildElements(), 1);

    // A fresh object has no memory of the change. An 8 instead of the default 4 can only come from
    // the file.
    QlsSettings reread (file);
    EXPECT_EQ (reread.getIntValue ("barsToMatch", 4), 8);
}
