/*
 * Looks a loop up by path and size and, on a miss, decodes it and adds it to a list bounded by
 * bytes. The lock covers the list, the use counter and the byte total, while decoding runs outside
 * it, so one slow file does not hold up lookups by other threads. Eviction follows a rising use
 * counter, and `held` must stay equal to the sum of the entries' `bytes`.
 */
#include "QlsDecodedLoops.h"

#include "audio/QlsLoopFileDecoder.h"

#include <algorithm>

QlsDecodedLoops::QlsDecodedLoops (size_t limitBytes)
    : limit (limitBytes)
{
}

QlsDecodedLoops::Loop QlsDecodedLoops::decode (const juce::File& file, const std::function<bool()>& shouldAbort)
{
    auto decoded = QlsLoopFileDecoder::decode (file, shouldAbort);
    Loop loop;

    if (decoded.buffer == nullptr)
        return loop;

    for (int channel = 0; channel < decoded.buffer->getNumChannels(); ++channel)
        loop.peak = juce::jmax (loop.peak, decoded.buffer->getMagnitude (channel, 0, decoded.buffer->getNumSamples()));

    loop.sampleRate = decoded.sampleRate;
    loop.audio = std::move (decoded.buffer);
    return loop;
}

int QlsDecodedLoops::indexOf (const juce::File& file, juce::int64 fileSize) const
{
    const auto path = file.getFullPathName();

    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path == path && entries[i].fileSize == fileSize)
            return (int) i;

    return -1;
}

QlsDecodedLoops::Loop QlsDecodedLoops::get (const juce::File& file, const std::function<bool()>& shouldAbort)
{
    // The size tells a file replaced under the same name (a download finished since) from the one
    // decoded; the store touches a file's time whenever it is used, so the time cannot.
    const auto fileSize = file.getSize();

    {
        const std::scoped_lock hold (lock);

        if (const auto index = indexOf (file, fileSize); index >= 0)
        {
            entries[(size_t) index].lastUse = ++uses;
            return entries[(size_t) index].loop;
        }
    }

    // Nothing is locked here, so the list may have changed by the time the decode returns; that is
    // why it is searched again before the insert.
    auto loop = decode (file, shouldAbort);

    // A failed or aborted decode is not remembered, so the next call for the file tries again.
    if (loop.audio == nullptr)
        return loop;

    // Two channels of 352800 frames (8 s at 44.1 kHz) count as 2 * 352800 * 4 = 2822400 bytes.
    const auto bytes = (size_t) loop.audio->getNumChannels() * (size_t) loop.audio->getNumSamples() * sizeof (float);

    // A loop above the whole limit goes to the caller unkept; otherwise it would push out every
    // other entry and still not fit.
    if (bytes > limit)
        return loop;

    const std::scoped_lock hold (lock);

    // Two threads may have decoded the same file at once (a prefetch and a click); one copy stays.
    if (indexOf (file, fileSize) >= 0)
        return loop;

    // With a limit of 48 MB, 47 held and 3 to add, entries go until at most 45 are held. A caller
    // still using an evicted loop keeps its audio alive through the shared pointer.
    while (held + bytes > limit && ! entries.empty())
    {
        const auto oldest = std::min_element (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
            { return a.lastUse < b.lastUse; });
        // Must come before the erase, which invalidates `oldest`.
        held -= oldest->bytes;
        entries.erase (oldest);
    }

    entries.push_back ({ file.getFullPathName(), fileSize, loop, bytes, ++uses });
    held += bytes;
    return loop;
}

// A query only: it does not renew the entry's last use, so asking does not protect a loop from
// eviction.
bool QlsDecodedLoops::holds (const juce::File& file) const
{
    const auto fileSize = file.getSize();
    const std::scoped_lock hold (lock);
    return indexOf (file, fileSize) >= 0;
}

size_t QlsDecodedLoops::bytesHeld() const
{
    const std::scoped_lock hold (lock);
    return held;
}

void QlsDecodedLoops::clear()
{
    const std::scoped_lock hold (lock);
    entries.clear();
    held = 0;
}
