#pragma once

#include "service/QlsMatch.h"

#include <memory>
#include <vector>

//==============================================================================
/** One match result or one page of favourites or drag-out history. Built by the service client
    on a background thread, then shared through std::shared_ptr and not changed in place apart
    from the per-match display state (message thread). */
struct QlsMatchData
{
    juce::String keyName; // the uploaded loop's key text as the service reported it
    int key = 0;          // 0 = no key, 1 (C) to 12 (B)
    bool minor = false;
    int tuned = 1;
    int beatsPerBar = 0; // the uploaded loop's meter as the service heard it (3 or 4); 0 when the reply has none
    juce::String sourceFile;
    std::vector<std::unique_ptr<QlsMatch>> matches;
    int index = -1;
    int total = -1;

    /** Stores keyText in keyName, then reduces the caller's copy to its root and stores its
        pitch and minor flag. Unreadable keys are logged and give pitch 0. Any thread. */
    static void parseKeyName (QlsMatchData& record, juce::String& keyText);

    /** Semitones from a loop's key to the uploaded loop's key, in -5..+6; a minor key and its
        relative major count as the same key. Pitches 1 (C) to 12 (B). Any thread. */
    static int keyShift (int uploadedPitch, bool uploadedMinor, int matchPitch, bool matchMinor);
};
