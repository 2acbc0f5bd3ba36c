/*
 * Gives tests a private home folder, a message loop they can step by hand and a logger whose lines
 * can be searched. TempHome claims a uniquely named folder and points the environment at it, so it
 * has to exist before the code under test looks up its paths. The two loop functions dispatch
 * messages on the calling thread, which is how asynchronous work gets done while a test waits.
 * CapturingLogger installs itself on construction and hands back to the previous logger on
 * destruction.
 */
#include "TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
namespace juce
{
    // The message loop's single step; JUCE's own modal loop is built on it.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace qls::test
{
    juce::File createUniqueFolder (const juce::File& parent, const juce::String& prefix)
    {
        parent.createDirectory();
        // mkdtemp replaces the X's in place, so this must be a writable string, and afterwards it
        // holds the real path.
        auto pattern = parent.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
        {
            // Nothing sensible can run without its own folder; a loud stop beats a shared one.
            std::fprintf (stderr, "cannot create a folder in %s\n", parent.getFullPathName().toRawUTF8());
            std::abort();
        }
        return juce::File (juce::String (pattern));
    }

    // HOME is read in the initialiser list, before the body overwrites it, so that the destructor
    // can put the old value back.
    TempHome::TempHome()
        : home (createUniqueFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                        .getChildFile ("qls-test-home"),
            "home")),
          previousHome (std::getenv ("HOME"))
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    }

    TempHome::~TempHome()
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // The condition is tested before anything is dispatched, so one that already holds returns
    // true without delivering a message.
    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            // Asked once more at the deadline, since the last message delivered, or another
            // thread, may have just made it true.
            if (juce::Time::getMillisecondCounter() > deadline)
                return condition();

#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
            // Sleeps only when the queue was empty, so a backlog is worked off without pauses and
            // an idle wait does not spin.
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
#else
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
#endif
        }
        return true;
    }

    void drainMessageLoop()
    {
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
        // The limit of 1000 ends the loop even when each message posts another.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
#else
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
#endif
    }

    CapturingLogger::CapturingLogger()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    // Captures must be destroyed in the reverse order of their creation, or a logger that is
    // already gone could be reinstated.
    CapturingLogger::~CapturingLogger()
    {
        juce::Logger::setCurrentLogger (previous);
    }

    // Locked because code on other threads may log while a test reads the lines.
    void CapturingLogger::logMessage (const juce::String& message)
    {
        const juce::ScopedLock sl (lock);
        messages.add (message);
    }

    // Returns a copy made under the lock, so the caller can walk it while logging goes on.
    juce::StringArray CapturingLogger::lines() const
    {
        const juce::ScopedLock sl (lock);
        return messages;
    }

    // Counts messages, not occurrences: a message that holds the fragment twice adds one.
    int CapturingLogger::count (const juce::String& fragment) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (const auto& m : messages)
            n += m.contains (fragment) ? 1 : 0;
        return n;
    }

    int countOccurrences (const juce::String& text, const juce::String& fragment)
    {
        int n = 0;
        // The search resumes behind each match, so matches do not overlap: "aa" is found twice in
        // "aaaa".
        for (auto i = text.indexOf (fragment); i >= 0; i = text.indexOf (i + fragment.length(), fragment))
            ++n;
        return n;
    }
}
