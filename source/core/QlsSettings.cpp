/*
 * Wraps a properties file and keeps parsed copies of its three colours and the chosen environment.
 * The constructor reads both and then listens to the file. Later changes arrive in
 * changeListenerCallback, which rereads the colours and notifies listeners only if one differs. It
 * does not reread the environment, so a new "platformOverride" is not picked up there.
 */
#include "QlsSettings.h"

#include "QlsFolders.h"

// Returns a colour as ARGB, with leading "#" characters ignored. Six digits get full opacity, so
// "#00C2A2" gives 0xff00c2a2, while eight digits carry their own alpha. Text of another length,
// including empty text, gives opaque red.
juce::uint32 parseColour (const juce::String& text)
{
    auto t = text;

    while (t.startsWithChar ('#'))
        t = t.substring (1);

    if (t.length() == 6)
        return (juce::uint32) ("ff" + t).getHexValue32();

    if (t.length() == 8)
        return (juce::uint32) t.getHexValue32();

    return 0xffff0000;
}

//==============================================================================
juce::PropertiesFile::Options QlsSettings::makeOptions()
{
    juce::PropertiesFile::Options o;
    // The constructor gives the properties file an explicit path, so the name, suffix and folder
    // options do not decide where it is stored.
    o.applicationName = "QuilloraLoopScout";
    o.filenameSuffix = ".settings";
    o.folderName = "QuilloraLoopScout";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = true;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    // Saving waits 250 ms after a change, so a burst of changes ends in one write.
    o.millisecondsBeforeSaving = 250;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

QlsSettings::QlsSettings()
    : QlsSettings (appDataFile ("QuilloraLoopScout.settings"))
{
}

QlsSettings::QlsSettings (const juce::File& settingsFile)
    : options (makeOptions()),
      file (settingsFile, options)
{
    environment = environmentFromText (getValue ("platformOverride", "prod"));
    readColours();
    file.addChangeListener (this);
}

QlsSettings::~QlsSettings()
{
    // Unregister before the members go, so that no change message reaches a partly destroyed
    // object.
    file.removeChangeListener (this);
}

QlsSettings::Environment QlsSettings::environmentFromText (const juce::String& text)
{
    // Only the text before the first space counts, and case matters: "staging eu" selects staging,
    // but "Dev" falls through to production.
    const auto word = text.upToFirstOccurrenceOf (" ", false, false);

    if (word == "dev")
        return Environment::development;
    if (word == "staging")
        return Environment::staging;
    if (word == "beta")
        return Environment::beta;

    return Environment::production;
}

juce::String QlsSettings::getValue (juce::StringRef key, const juce::String& defaultValue) const
{
    return file.getValue (key, defaultValue);
}

int QlsSettings::getIntValue (juce::StringRef key, int defaultValue) const
{
    return file.getIntValue (key, defaultValue);
}

double QlsSettings::getDoubleValue (juce::StringRef key, double defaultValue) const
{
    return file.getDoubleValue (key, defaultValue);
}

bool QlsSettings::getBoolValue (juce::StringRef key, bool defaultValue) const
{
    return file.getBoolValue (key, defaultValue);
}

void QlsSettings::setValue (const juce::String& key, const juce::var& value)
{
    // A changed value makes the file broadcast asynchronously, so the cached colours follow later,
    // not by the time this returns.
    file.setValue (key, value);
}

bool QlsSettings::readColours()
{
    const auto bg1 = parseColour (getValue ("colourBg1", "FF361F44"));
    const auto bg2 = parseColour (getValue ("colourBg2", "FF102832"));
    const auto accent = parseColour (getValue ("colourAccent", "FF00C2A2"));

    // All three are parsed before comparing, so a change to several colours is reported once.
    // Different spellings of one colour, such as "#00C2A2" and "FF00C2A2", count as equal.
    if (bg1 == colourBg1 && bg2 == colourBg2 && accent == colourAccent)
        return false;

    colourBg1 = bg1;
    colourBg2 = bg2;
    colourAccent = accent;
    return true;
}

void QlsSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The file broadcasts for changes to any key; this check keeps unrelated settings from
    // triggering coloursChanged.
    if (readColours())
    {
        // juce::ListenerList calls the last registered listener first.
        listeners.call ([this] (Listener& l)
            { l.coloursChanged (*this); });
    }
}

void QlsSettings::addListener (Listener* listener)
{
    listeners.add (listener);
}

void QlsSettings::removeListener (Listener* listener)
{
    listeners.remove (listener);
}
