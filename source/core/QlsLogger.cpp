/*
 * Writes time-stamped lines to a log file that is cut to size when the logger is built, and shares
 * one such logger among the processors of the process. acquireShared and releaseShared must be
 * called in pairs, since their count decides when the logger is created, made JUCE's current one
 * and deleted. Trimming happens before the base class is constructed, so the new header lands
 * after the kept lines.
 */
#include "QlsLogger.h"

#include "QlsFolders.h"

#if JUCE_LINUX || JUCE_BSD
# include <sys/syscall.h>
# include <unistd.h>
#elif JUCE_MAC
# include <pthread.h>
#elif JUCE_WINDOWS
# include <windows.h>
#endif

//==============================================================================
TimestampFileLogger::TimestampFileLogger (const juce::File& file, const juce::String& welcomeMessage, juce::int64 maxInitialSize)
    : juce::FileLogger ((trimToLineStart (file, maxInitialSize), file), welcomeMessage, -1)
{
}

void TimestampFileLogger::logMessage (const juce::String& message)
{
    juce::String line;
    // The prefix takes up to 36 characters: 4 for the tag, a space, 29 for a time stamp with
    // milliseconds and zone offset, and two spaces. The 40 extra bytes cover it without a
    // reallocation.
    line.preallocateBytes ((size_t) message.getNumBytesAsUTF8() + 40);

    if (includeThreadId)
        line << threadTag (currentThreadSystemId()) << ' ';

    line << juce::Time::getCurrentTime().toISO8601 (true) << "  " << message;
    juce::FileLogger::logMessage (line);
}

juce::int64 TimestampFileLogger::currentThreadSystemId()
{
#if JUCE_LINUX
    return (juce::int64)::syscall (SYS_gettid);
#elif JUCE_MAC
    uint64_t tid = 0;
    pthread_threadid_np (nullptr, &tid);
    return (juce::int64) tid;
#elif JUCE_WINDOWS
    return (juce::int64) GetCurrentThreadId();
#else
    return (juce::int64) (juce::pointer_sized_int) juce::Thread::getCurrentThreadId();
#endif
}

juce::String TimestampFileLogger::threadTag (juce::int64 systemThreadId)
{
    // Short ids are padded and long ones keep their last digits: 7 becomes "0007" and 123456
    // becomes "3456". Two threads can therefore share a tag.
    return juce::String (systemThreadId).paddedLeft ('0', 4).getLastCharacters (4);
}

void TimestampFileLogger::trimToLineStart (const juce::File& file, juce::int64 maxSize)
{
    const auto size = file.getSize();

    // A limit of zero or less turns trimming off; a missing file has size 0 and ends here as well.
    if (maxSize <= 0 || size <= maxSize)
        return;

    juce::MemoryBlock tail;
    {
        juce::FileInputStream in (file);

        // For a file of 300000 bytes and a limit of 262144, reading starts at byte 37856, usually
        // in the middle of a line.
        if (! in.openedOk() || ! in.setPosition (size - maxSize))
            return;

        in.readIntoMemoryBlock (tail, (ssize_t) maxSize);
    }

    const auto* bytes = static_cast<const char*> (tail.getData());
    const auto length = tail.getSize();
    size_t start = 0;

    while (start < length && bytes[start] != '\n' && bytes[start] != '\r')
        ++start;

    if (start == length)
        return;

    // A CR LF pair is one line break: the kept part starts on the next line, not on its LF.
    if (bytes[start] == '\r' && start + 1 < length && bytes[start + 1] == '\n')
        ++start;

    // Step over the line break itself. With "ab\r\ncd" start goes from 2 to 3 to 4, and "cd" is
    // kept.
    ++start;

    // The kept part goes to a temporary file first, so a failed write leaves the original log
    // untouched.
    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk() || ! out.write (bytes + start, length - start))
            return;
    }
    // The inner scope has closed the output stream by now, which flushes it before the file is
    // swapped in.
    temp.overwriteTargetFileWithTemporary();
}

//==============================================================================
namespace
{
    // Guards the shared logger pointer and the live-processor count; held only while a processor
    // is being built or destroyed. Nothing else is taken inside it except the logger's own lock.
    juce::SpinLock sharedLoggerLock;
    // Whenever the lock is free, this is non-null exactly while liveProcessors is above zero.
    QlsLogger* sharedLogger = nullptr;
    int liveProcessors = 0;
}

QlsLogger::QlsLogger (const juce::File& file)
    : TimestampFileLogger (file, welcomeMessage(), maxInitialFileSize)
{
}

QlsLogger::~QlsLogger()
{
    // JUCE keeps a raw pointer to its current logger, so it is cleared before this object goes.
    // Another logger installed meanwhile stays in place.
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);
}

juce::String QlsLogger::welcomeMessage()
{
    return juce::String ("Quillora log file start v") + QLS_VERSION_STRING;
}

QlsLogger* QlsLogger::acquireShared()
{
    const juce::SpinLock::ScopedLockType lock (sharedLoggerLock);

    // The old count is compared, so only the step from 0 to 1 creates the logger. Holding the lock
    // throughout keeps a second caller from seeing the raised count with a null pointer.
    if (liveProcessors++ == 0)
    {
        sharedLogger = new QlsLogger (appDataFile ("Quillora.log"));
        sharedLogger->includeThreadId = true;
        juce::Logger::setCurrentLogger (sharedLogger);
        sharedLogger->logMessage ("initial 6 characters in log file are the thread ID, this is not the plugin id as there are many threads per plugin.");
    }

    return sharedLogger;
}

void QlsLogger::releaseShared()
{
    const juce::SpinLock::ScopedLockType lock (sharedLoggerLock);

    // A release at count zero changes nothing. Deleting under the lock makes a new acquireShared
    // wait until the old logger is gone.
    if (liveProcessors > 0 && --liveProcessors == 0)
    {
        delete sharedLogger;
        sharedLogger = nullptr;
    }
}

int QlsLogger::liveInstanceCount()
{
    const juce::SpinLock::ScopedLockType lock (sharedLoggerLock);
    return liveProcessors;
}
