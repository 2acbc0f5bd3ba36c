#pragma once

#include <juce_core/juce_core.h>

/** The child `name` of the application folder "QuilloraLoopScout" in the user's Library folder
    (~/.config on Linux), created when missing; falls back to the machine's Library folder when the
    user's cannot be created. Any thread. */
juce::File appDataFile (const juce::String& name);

/** The folder "Quillora" in the user's Documents folder, or its sub-folder `sub` when not empty,
    made ready with ensureDirectory. Any thread. */
juce::File documentFolder (const juce::String& sub = {});

/** Makes `folder` exist as a folder: a file in its way is moved aside ("name (2).ext") and the
    folder is created. Problems are logged, never reported: callers find out by the folder's
    absence. Any thread. */
void ensureDirectory (const juce::File& folder);

namespace qls
{
    /** The choice behind appDataFile, with the two candidate base folders given. */
    juce::File applicationFolderIn (const juce::File& userBase, const juce::File& commonBase);
}
