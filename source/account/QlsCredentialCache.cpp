/*
 * Keeps an in-memory copy of a small XML credential file and tells listeners when the file changes
 * on disk. The timer compares the file's modification time with lastModified, and readFile then
 * loads, parses and reports. Writes and deletions made here set lastModified themselves, so the
 * next tick does not take them for a change from outside. They leave username and refreshToken
 * alone, which change only when the file is read.
 */
#include "QlsCredentialCache.h"

#include "account/QlsIdentityXml.h"
#include "account/QlsPrivateFile.h"

#include <sys/stat.h>

namespace
{
    // Reads stop for good after this many unreadable files in a row.
    constexpr int unreadableReadLimit = 6;
}

QlsCredentialCache::QlsCredentialCache (const juce::File& credentialFile)
    : file (credentialFile)
{
    readFile();
    startTimer (tickIntervalMs);
}

QlsCredentialCache::~QlsCredentialCache()
{
    // The timer must be stopped before the members go, as a tick uses file and the listeners.
    stopTimer();
}

//==============================================================================
juce::int64 QlsCredentialCache::modificationTimeMs (const juce::File& f)
{
    struct stat info
    {
    };

    if (f.getFullPathName().isEmpty() || ::stat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

#if JUCE_MAC
    const auto& time = info.st_mtimespec;
#else
    const auto& time = info.st_mtim;
#endif
    // Whole milliseconds: 12 s and 345678900 ns give 12000 + 345 = 12345.
    return (juce::int64) time.tv_sec * 1000 + (juce::int64) time.tv_nsec / 1000000;
}

juce::String QlsCredentialCache::formatFile (const juce::String& user, const juce::String& token)
{
    juce::XmlElement identity ("QuilloraIdentity");
    identity.setAttribute ("refreshToken", token);
    identity.setAttribute ("username", user);
    return identity.toString();
}

QlsCredentialCache::Credentials QlsCredentialCache::parseBytes (const void* data, size_t size, bool& parsed)
{
    const auto* text = static_cast<const char*> (data);

    // Our own reader rather than juce::XmlDocument: some damaged files sent that one into an
    // endless loop, and this file is read on the message thread of every instance. It also
    // refuses damaged UTF-8, which JUCE's strings would trust and read past.
    const auto attributes = qls::identityxml::readRootAttributes (text, size);
    // Tells a damaged file (false) from a well-formed one that holds no credentials (true with an
    // empty result); readFile counts only the former as unreadable.
    parsed = attributes.has_value();

    if (! parsed)
        return {};

    Credentials read;

    for (const auto& [name, value] : *attributes)
    {
        if (name == "username")
            read.username = juce::String::fromUTF8 (value.data(), (int) value.size());
        else if (name == "refreshToken")
            read.refreshToken = juce::String::fromUTF8 (value.data(), (int) value.size());
    }

    // Half a pair counts as none. The empty attributes that clearCredentials writes when it cannot
    // delete the file end up here as well, so other instances read them as a logout.
    if (read.username.isEmpty() || read.refreshToken.isEmpty())
        return {};

    return read;
}

QlsCredentialCache::Credentials QlsCredentialCache::parseFile (const juce::String& text, bool& parsed)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating null, which the reader would refuse as a control
    // character: "abc" reports 4 and 3 are passed.
    return parseBytes (utf8.getAddress(), utf8.sizeInBytes() - 1, parsed);
}

//==============================================================================
void QlsCredentialCache::timerCallback()
{
    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        // A missing file is reported once: readFile sets lastModified to 0, and later ticks stay
        // quiet. After our own deletion it is 0 already.
        if (lastModified.load() > 0)
            readFile();

        return;
    }

    if (lastModified.load() < modificationTimeMs (file))
        readFile();
}

void QlsCredentialCache::readFile()
{
    if (! file.exists())
    {
        lastModified = 0;
        username = {};
        refreshToken = {};
        callListeners ([pair = Credentials {}] (Listener& l)
            { l.credentialsChanged (pair); });
        return;
    }

    // Taken before the load, so a write that lands during it can still show a later time on the
    // next tick. It is also kept when parsing fails, so a damaged file is not read again until its
    // time moves on.
    lastModified = modificationTimeMs (file);
    juce::MemoryBlock bytes;

    if (! file.isDirectory())
        file.loadFileAsData (bytes);

    // A directory, a failed load and a file of no length all arrive here and count as no
    // credentials, not as unreadable.
    if (bytes.isEmpty())
    {
        username = {};
        refreshToken = {};
        callListeners ([pair = Credentials {}] (Listener& l)
            { l.credentialsChanged (pair); });
        return;
    }

    bool parsed = false;
    const auto read = parseBytes (bytes.getData(), bytes.getSize(), parsed);

    if (parsed)
    {
        unreadableCount = 0;
        username = read.username;
        refreshToken = read.refreshToken;
        callListeners ([pair = read] (Listener& l)
            { l.credentialsChanged (pair); });
        return;
    }

    if (unreadableCount >= unreadableReadLimit)
        stopTimer();

    username = {};
    refreshToken = {};

    // Only the second failure in a row is reported: one bad read may be another instance's write
    // caught half-way on a system without atomic replacement.
    if (unreadableCount == 1)
        callListeners ([] (Listener& l)
            { l.credentialsUnreadable(); });

    // Raised last, so the checks above see the number of earlier failures: 0 on the first, 1 on
    // the second. A file that parses sets it back to 0.
    ++unreadableCount;
}

//==============================================================================
void QlsCredentialCache::storeCredentials (const juce::String& user, const juce::String& token)
{
    if (user.isNotEmpty() && token.isNotEmpty())
        writeCredentials (user, token);
    else
        clearCredentials();
}

void QlsCredentialCache::clearCredentials()
{
    juce::Logger::writeToLog ("Clearing credential cache");

    if (file.deleteFile())
    {
        lastModified = 0;
        return;
    }

    juce::Logger::writeToLog ("Could not delete QlsCredentialCache file, attempting fallback removal of credentials");
    writeCredentials ({}, {});
}

void QlsCredentialCache::writeCredentials (const juce::String& user, const juce::String& token)
{
    const auto text = formatFile (user, token);

    if (qls::replaceFilePrivately (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())))
    {
        // Our own write must not come back to us as another instance's change.
        lastModified = modificationTimeMs (file);
        return;
    }

    juce::Logger::writeToLog ("Update of QlsCredentialCache failed.");
    // With 0 stored, the next tick reads whatever file is there, whatever its age.
    lastModified = 0;
}

//==============================================================================
void QlsCredentialCache::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.add (listener);
}

void QlsCredentialCache::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.remove (listener);
}

// Holding the lock during the calls makes removeListener on another thread wait until they are
// over. A listener may still add or remove on the calling thread, since the lock is re-entrant.
void QlsCredentialCache::callListeners (const std::function<void (Listener&)>& call)
{
    const juce::ScopedLock sl (lock);
    listeners.call (call);
}
