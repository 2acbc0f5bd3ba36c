/*
 * Deletes old files from two folders and trims the sample store, once per object. The constructor
 * starts a timer, its first tick starts the thread, and the thread runs the whole clean-up and
 * ends. An object destroyed before that tick cleans nothing.
 */
#include "CleanupThread.h"

#include "audio/QlsSampleStore.h"
#include "core/QlsFolders.h"

CleanupThread::CleanupThread (std::function<juce::String()> upload)
    : juce::Thread ("cleanup thread"),
      currentUpload (std::move (upload))
{
    startTimer (1000);
}

CleanupThread::~CleanupThread()
{
    stopTimer();
    // A timeout of -1 waits without limit; the file loop has no exit check, so it runs to its end
    // first.
    stopThread (-1);
}

void CleanupThread::timerCallback()
{
    // JUCE timers repeat, so without this the clean-up would be started again every second.
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

void CleanupThread::run()
{
    cleanUp (juce::Time::getCurrentTime(), currentUpload ? currentUpload() : juce::String());
}

CleanupThread::Removed CleanupThread::cleanUp (juce::Time now, const juce::String& upload)
{
    // An empty or relative path becomes a null file, which matches no directory entry, so nothing
    // is spared.
    const auto keep = juce::File::isAbsolutePath (upload) ? juce::File (upload) : juce::File();
    const auto stale = removeStaleFiles (documentFolder ("matchStretch"), now);
    const auto uploads = removeStaleFiles (documentFolder ("outgoing"), now, maxUploadAgeMs, keep);
    const auto trimmed = trimSampleStore (getSampleStoreLimit(), now);

    Removed all { stale.files + uploads.files + trimmed.files, stale.bytes + uploads.bytes + trimmed.bytes };
    juce::Logger::writeToLog ("startup cleanup removed " + juce::String (all.files) + " files, " + juce::String (all.bytes) + " bytes");
    return all;
}

CleanupThread::Removed CleanupThread::removeStaleFiles (const juce::File& folder, juce::Time now, juce::int64 maxAge, const juce::File& keep)
{
    Removed removed;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        const auto modified = file.getLastModificationTime().toMilliseconds();

        // A file whose time cannot be read counts as stale.
        const auto age = modified > 0 ? now.toMilliseconds() - modified : maxAge + 1;

        // A file exactly at the limit stays, as does one dated in the future, whose age is
        // negative.
        if (age <= maxAge || file == keep)
            continue;

        // Read before deletion, because a deleted file reports size 0.
        const auto bytes = file.getSize();

        if (file.deleteFile())
        {
            ++removed.files;
            removed.bytes += bytes;
        }
        else
        {
            juce::Logger::writeToLog ("startup cleanup failed to delete: " + file.getFullPathName());
        }
    }

    return removed;
}
