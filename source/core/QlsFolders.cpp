/*
 * Resolves the folders for application data and user documents, creating them on demand.
 * appDataFile passes two system locations to applicationFolderIn, which prefers the user's, while
 * documentFolder sends the root and then any sub-folder through ensureDirectory. Nothing is
 * cached, so each call looks at the disk again. A path is returned even when its folder could not
 * be created.
 */
#include "QlsFolders.h"

namespace
{
    const char* const applicationFolderName = "QuilloraLoopScout";

    /** "name (2).ext", "name (3).ext", ...: the first of these not taken in the file's folder. */
    juce::File firstFreeNumberedSibling (const juce::File& file)
    {
        const auto stem = file.getFileNameWithoutExtension();
        const auto extension = file.getFileExtension();

        // Counting starts at 2 because the plain name is the one already taken: with "Quillora
        // (2)" present too, the result is "Quillora (3)".
        for (int number = 2;; ++number)
        {
            const auto candidate = file.getSiblingFile (stem + " (" + juce::String (number) + ")" + extension);

            if (! candidate.exists())
                return candidate;
        }
    }
}

juce::File qls::applicationFolderIn (const juce::File& userBase, const juce::File& commonBase)
{
    auto folder = userBase.getChildFile (applicationFolderName);

    // An existing folder is accepted as it is; the common base is tried only when creation fails.
    if (folder.isDirectory() || folder.createDirectory().wasOk())
        return folder;

    folder = commonBase.getChildFile (applicationFolderName);
    folder.createDirectory();
    return folder;
}

juce::File appDataFile (const juce::String& name)
{
    return qls::applicationFolderIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
        juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory))
        .getChildFile (name);
}

void ensureDirectory (const juce::File& folder)
{
    if (folder.exists() && ! folder.isDirectory())
    {
        juce::Logger::writeToLog ("File in the way of the save directory at " + folder.getFullPathName());

        if (! folder.moveFileTo (firstFreeNumberedSibling (folder)) || folder.existsAsFile())
            juce::Logger::writeToLog ("Could not move unexpected file at: " + folder.getFullPathName());
    }

    // This also runs after a failed move; the file still blocks the path then, so creation fails
    // and a second message is logged.
    if (! folder.isDirectory() && folder.createDirectory().failed())
        juce::Logger::writeToLog ("Could not create missing document save directory at " + folder.getFullPathName());
}

juce::File documentFolder (const juce::String& sub)
{
    const auto root = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillora");
    // The root goes first: a file in its place has to be moved aside before a sub-folder can be
    // created below it.
    ensureDirectory (root);

    if (sub.isEmpty())
        return root;

    const auto child = root.getChildFile (sub);
    ensureDirectory (child);
    return child;
}
