#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qls::test
{
    /** A component drawn into an image at a scale (1 or 2), as the software renderer draws it. */
    juce::Image renderSnapshot (juce::Component& component, float scale);

    /** Writes an image as PNG; false when the file could not be written. */
    bool writePng (const juce::Image& image, const juce::File& file);

    /** The result of comparing a picture with its reviewed reference. */
    struct SnapshotComparison
    {
        bool matches = false;
        juce::String message; ///< what differed and where the pictures were written
    };

    /** Compares `image` with the reviewed reference `name`.png in tests/ui/snapshots: pixels may
        differ by a few levels per channel, and a tiny share of them by more (anti-aliasing).
        The picture is always written to the build's snapshot-output folder so a person can look
        at it; with QLS_UPDATE_SNAPSHOTS=1 in the environment it becomes the new reference. */
    SnapshotComparison compareWithReference (const juce::Image& image, const juce::String& name);

    /** The folders of the references and of the pictures of this run. */
    juce::File snapshotReferenceFolder();
    juce::File snapshotOutputFolder();
}
