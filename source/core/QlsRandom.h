#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace qls
{
    /** JUCE's shared system Random is not safe to use from two threads at once, and JUCE's own
        Ogg Vorbis writer draws its stream number from it. Every use of it in this program, and
        every Ogg writer made, holds this lock. Any thread but the audio thread. */
    inline std::mutex& systemRandomLock()
    {
        static std::mutex lock;
        return lock;
    }

    /** Calls fn with the system Random while holding systemRandomLock, and returns its value. */
    template <typename Fn>
    auto withSystemRandom (Fn&& fn)
    {
        const std::lock_guard<std::mutex> held (systemRandomLock());
        return fn (juce::Random::getSystemRandom());
    }
}
