#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The local store of downloaded loops, under "cache/sourceAudio" in the document folder:
    "hq/<name>.wav" for loops the user owns, "preview/<name>.ogg" for the others. A file at its path
    is complete: downloads are written under a temporary name and renamed when they are.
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
