/*
 * Sweeps old files from one folder in the background: a timer tick starts the thread, whose run
 * calls removeStaleFiles once.
 */
#include "CleanupThread.h"

#include "QlsFolders.h"

CleanupThread::CleanupThread()
    : juce::Thread ("cleanup thread")
{
    startTimer (1000);
}

CleanupThread::~CleanupThread()
{
    stopTimer();
    // No time limit: run never checks the exit flag, so a sweep under way finishes first.
    stopThread (-1);
}

void CleanupThread::timerCallback()
{
    // A juce::Timer repeats until stopped.
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

void CleanupThread::run()
{
    removeStaleFiles (documentFolder ("matchStretch"), juce::Time::getCurrentTime());
}

void CleanupThread::removeStaleFiles (const juce::File& folder, juce::Time now)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        const auto modified = file.getLastModificationTime().toMilliseconds();

        // A file whose time cannot be read counts as stale.
        const auto age = modified > 0 ? now.toMilliseconds() - modified : maxAgeMs + 1;

        // A file aged exactly 259200000 ms stays; an unreadable time gives 259200001, just enough
        // to delete.
        if (age > maxAgeMs && ! file.deleteFile())
            juce::Logger::writeToLog ("startup cleanup failed to delete: " + file.getFullPathName());
    }
}
