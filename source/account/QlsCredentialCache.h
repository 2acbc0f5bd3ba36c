#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

//==============================================================================
/** The user name and refresh token of the last non-guest login, kept in "quillora.usr" in the
    application folder and shared by every plug-in instance of the user.

    The file is the only channel between instances: an instance writes or deletes it, and every
    other instance sees the new modification time on its next tick (every 4000 ms) and tells its
    listeners. The file holds a refresh token, so it is written owner-only and replaced atomically.
*/
class QlsCredentialCache : public juce::Timer
{
public:
    /** User name and refresh token, in that order; both empty when there are none. */
    struct Credentials
    {
        juce::String username;
        juce::String refreshToken;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The file was written or removed by someone else. Message thread. */
        virtual void credentialsChanged (Credentials credentials) = 0;

        /** The file failed to parse twice in a row. Message thread. */
        virtual void credentialsUnreadable() = 0;
    };

    static constexpr int tickIntervalMs = 4000;

    /** Reads the file once (nobody is listening yet) and starts the timer. Message thread. */
    explicit QlsCredentialCache (const juce::File& file);
    ~QlsCredentialCache() override;

    /** Writes both when neither is empty, else clears. Message thread. */
    void storeCredentials (const juce::String& username, const juce::String& refreshToken);

    /** Deletes the file, or overwrites it with empty credentials when it cannot be deleted. Any
        thread. */
    void clearCredentials();

    /** What the file held at the last read. Message thread. */
    const juce::String& getUsername() const noexcept { return username; }
    const juce::String& getRefreshToken() const noexcept { return refreshToken; }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Looks for a change of the file. Message thread (the timer, or a test standing in for it). */
    void timerCallback() override;

    const juce::File& getFile() const noexcept { return file; }

    /** The document that stores these credentials, byte for byte. */
    static juce::String formatFile (const juce::String& username, const juce::String& refreshToken);

    /** Credentials from the text of a credential file: both attributes non-empty, or nothing.
        parsed tells whether the text was well-formed XML. Any thread. */
    static Credentials parseFile (const juce::String& text, bool& parsed);

    /** parseFile for the file's raw bytes; bytes that are not valid UTF-8 count as not
        well-formed. Any thread. */
    static Credentials parseBytes (const void* data, size_t size, bool& parsed);

    /** The file's modification time in milliseconds, 0 when it cannot be examined. */
    static juce::int64 modificationTimeMs (const juce::File& file);

private:
    void readFile();
    void writeCredentials (const juce::String& username, const juce::String& refreshToken);
    void callListeners (const std::function<void (Listener&)>& call);

    const juce::File file;
    // Written by clearCredentials, which may run on a worker thread.
    std::atomic<juce::int64> lastModified { 0 };
    juce::String username;
    juce::String refreshToken;
    int unreadableCount = 0;
    juce::CriticalSection lock; // guards listeners and is held while they are called
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsCredentialCache)
};
