#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Colour text ("#RRGGBB", "RRGGBB" or "AARRGGBB") to ARGB; a text of any other length gives
    opaque red. Any thread. */
juce::uint32 parseColour (const juce::String& text);

//==============================================================================
/** The user's preferences, developer overrides and match counters, kept in
    "QuilloraLoopScout.settings" in the application folder and shared by every instance on the
    machine. Keys are read where they are used, with their defaults written at the call.

    Any thread may read or write keys (the properties file locks each access). Listeners are
    called on the message thread.
*/
class QlsSettings : private juce::ChangeListener
{
public:
    enum class Environment
    {
        development = 1,
        staging = 2,
        beta = 3,
        production = 4
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Message thread. */
        virtual void coloursChanged (QlsSettings&) = 0;
    };

    /** Opens the settings file in the application folder. Message thread. */
    QlsSettings();

    /** Opens a given settings file (tests and tools). Message thread. */
    explicit QlsSettings (const juce::File& settingsFile);

    ~QlsSettings() override;

    juce::PropertiesFile& getFile() noexcept { return file; }

    juce::String getValue (juce::StringRef key, const juce::String& defaultValue = {}) const;
    int getIntValue (juce::StringRef key, int defaultValue = 0) const;
    double getDoubleValue (juce::StringRef key, double defaultValue = 0.0) const;
    bool getBoolValue (juce::StringRef key, bool defaultValue = false) const;
    void setValue (const juce::String& key, const juce::var& value);

    Environment getEnvironment() const noexcept { return environment.load(); }
    /** The server switch calls this when it writes "platformOverride". Message thread. */
    void setEnvironment (Environment newEnvironment) noexcept { environment = newEnvironment; }

    /** Environment named by a "platformOverride" text: its first word, compared exactly. */
    static Environment environmentFromText (const juce::String& text);

    juce::uint32 getColourBg1() const noexcept { return colourBg1; }
    juce::uint32 getColourBg2() const noexcept { return colourBg2; }
    juce::uint32 getColourAccent() const noexcept { return colourAccent; }

    /** Message thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    static juce::PropertiesFile::Options makeOptions();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool readColours();

    juce::PropertiesFile::Options options;
    mutable juce::PropertiesFile file;
    std::atomic<Environment> environment { Environment::production };
    juce::uint32 colourBg1 = 0, colourBg2 = 0, colourAccent = 0;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsSettings)
};
