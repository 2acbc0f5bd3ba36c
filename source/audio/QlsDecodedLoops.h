#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/** Loops decoded into memory, kept for the next preview of the same file.

    Decoding a 4-bar Ogg loop takes about 11 ms, a third of the time from a click to the first
    sound. The result list's prefetch decodes its first rows ahead, and every preview keeps what it
    decoded, so that a click on one of those rows, or a second click on a row, only stretches.
    The oldest loops go first once the memory held passes the limit.

    Loops are shared read-only: whoever uses one copies what it changes. Any thread but the audio
    thread.
*/
class QlsDecodedLoops
{
public:
    struct Loop
    {
        std::shared_ptr<const juce::AudioBuffer<float>> audio; // none: the file could not be read
        double sampleRate = 0.0;
        float peak = 0.0f; // the largest magnitude of any sample
    };

    /** About a dozen 4-bar loops of stereo audio at 44.1 kHz. */
    static constexpr size_t defaultLimitBytes = (size_t) 48 * 1024 * 1024;

    explicit QlsDecodedLoops (size_t limitBytes = defaultLimitBytes);

    /** The file's loop: kept from an earlier call for the same file (path and size), or decoded
        now and kept. No audio when the file cannot be decoded or `shouldAbort` answers true. */
    Loop get (const juce::File& file, const std::function<bool()>& shouldAbort);

    /** The file decoded, without keeping it. */
    static Loop decode (const juce::File& file, const std::function<bool()>& shouldAbort);

    bool holds (const juce::File& file) const;
    size_t bytesHeld() const;
    void clear();

private:
    struct Entry
    {
        juce::String path;
        juce::int64 fileSize = 0;
        Loop loop;
        size_t bytes = 0;
        juce::uint64 lastUse = 0;
    };

    /** The entry's index, or -1. Called with the lock held. */
    int indexOf (const juce::File& file, juce::int64 fileSize) const;

    const size_t limit;
    mutable std::mutex lock;
    std::vector<Entry> entries;
    juce::uint64 uses = 0;
    size_t held = 0;
};
