#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qls::test
{
    /** Creates a new, empty folder inside `parent` whose name starts with `prefix`. The name is
        claimed atomically, so test processes that ctest runs side by side never share a folder
        (one would delete it under the other). */
    juce::File createUniqueFolder (const juce::File& parent, const juce::String& prefix);

    /** Points HOME (and the XDG folders) at a fresh temporary folder for the lifetime of the
        object, so that tests never touch the real home folder. */
    class TempHome
    {
    public:
        TempHome();
        ~TempHome();

        const juce::File& folder() const noexcept { return home; }
        juce::File appFolder() const { return home.getChildFile (".config/QuilloraLoopScout"); }
        juce::File logFile() const { return appFolder().getChildFile ("Quillora.log"); }
        juce::File documents() const { return home.getChildFile ("Documents"); }

    private:
        juce::File home;
        juce::String previousHome;
    };

    /** Runs the message loop until `condition` holds or `timeoutMs` passes; returns the
        condition's last value. Message thread. */
    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Delivers every message already waiting. Message thread. */
    void drainMessageLoop();

    /** Collects what is written through juce::Logger while it is the current logger. */
    class CapturingLogger : public juce::Logger
    {
    public:
        CapturingLogger();
        ~CapturingLogger() override;

        juce::StringArray lines() const;
        int count (const juce::String& fragment) const;

    private:
        void logMessage (const juce::String& message) override;

        juce::Logger* previous;
        mutable juce::CriticalSection lock;
        juce::StringArray messages;
    };

    /** Counts occurrences of `fragment` in a text. */
    int countOccurrences (const juce::String& text, const juce::String& fragment);
}
