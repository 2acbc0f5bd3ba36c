#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The local store of downloaded loops, under "cache/sourceAudio" in the document folder:
    "hq/<name>.wav" for loops the user owns, "preview/<name>.ogg" for the others. A file at its path
    is complete: downloads are written under a temporary name and renamed when they are.

    The store is bounded: after each download the least recently used files (by modification
    time, which a cache hit renews) go until the store fits its limit. A file used in the last
    minute, or one a preview or drag-out preparation is reading (SampleFileInUse), always stays.
*/

/** Where a loop's file lives in the store, with every folder on the way made ready. The name is
    the loop id as one safe file-name component, different for every id (qls::uniqueSafeFileName),
    followed by the extension, so the file always lies inside the store and no two loops share
    one. Any thread. */
juce::File sampleStoreFile (const juce::String& loopId, bool owned);

/** The loop's file from the store, downloading it from `audioUrl` first when it is not there.
    Returns the file, or a default juce::File when it is not available (logged). Stops a download
    after the current 8192-byte chunk when the calling thread is asked to exit.

    Blocks for the whole download: worker threads only, never the message or audio thread. Calls
    on several threads are independent; two downloads of the same loop each finish under their
    own temporary name, and the later rename wins. */
juce::File fetchSampleFile (const juce::String& loopId, bool owned, const juce::String& audioUrl);

/** The store's limit in bytes ("cacheLimitMB"); 0 or less: no limit. Instances share the store, so
    the limit is the process's, set by each instance from its settings. Any thread. */
void setSampleStoreLimit (juce::int64 bytes);
juce::int64 getSampleStoreLimit();

inline constexpr int defaultSampleStoreLimitMB = 2048;

/** Marks a store file as being read while the object lives, so that no trim removes it. Any
    thread but the audio thread. */
class SampleFileInUse
{
public:
    explicit SampleFileInUse (const juce::File& file);
    ~SampleFileInUse();

private:
    juce::File file;
    JUCE_DECLARE_NON_COPYABLE (SampleFileInUse)
};

/** What a trim removed. */
struct SampleStoreTrim
{
    int files = 0;
    juce::int64 bytes = 0;
};

/** Removes the least recently used files of the store until it holds at most `limitBytes`, never
    a file used within the last minute at `now` nor one in use. Logs one line when it removed
    anything. Blocks for a walk of the store: worker threads only. */
SampleStoreTrim trimSampleStore (juce::int64 limitBytes, juce::Time now);
