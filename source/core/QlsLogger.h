#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** A file logger that puts a thread tag and an ISO-8601 time stamp in front of every message.

    The file is opened, appended to and closed for every message (juce::FileLogger), so several
    writers never hold it open and a log that cannot be opened simply loses the message.
*/
class TimestampFileLogger : public juce::FileLogger
{
public:
    /** Trims the file to its last maxInitialSize bytes (from a line start), creates it and writes
        the header block. Any thread. */
    TimestampFileLogger (const juce::File& file, const juce::String& welcomeMessage, juce::int64 maxInitialSize);

    /** Any thread. */
    void logMessage (const juce::String& message) override;

    /** The system id of the calling thread, as shown in the log. */
    static juce::int64 currentThreadSystemId();

    /** A thread id as the four-character tag that starts each line. */
    static juce::String threadTag (juce::int64 systemThreadId);

    /** Keeps only the last maxSize bytes of the file, starting after the first line break found
        in them. A file without a line break in that part is left as it is. */
    static void trimToLineStart (const juce::File& file, juce::int64 maxSize);

    bool includeThreadId = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimestampFileLogger)
};

//==============================================================================
/** The one logger of the process, shared by every plug-in instance in it.

    The first live processor creates it (acquireShared) and the last one deletes it
    (releaseShared); while it exists it is JUCE's current logger, so every thread of every instance
    writes to "Quillora.log" through juce::Logger::writeToLog.
*/
class QlsLogger : public TimestampFileLogger
{
public:
    static constexpr juce::int64 maxInitialFileSize = 262144;

    explicit QlsLogger (const juce::File& file);
    ~QlsLogger() override;

    /** Counts a processor in; the first one creates the logger. Returns the shared logger.
        Called from processor construction (message thread). */
    static QlsLogger* acquireShared();

    /** Counts a processor out; the last one deletes the logger. Called from processor
        destruction (message thread). */
    static void releaseShared();

    /** Number of processors counted in. Any thread. */
    static int liveInstanceCount();

    static juce::String welcomeMessage();
};
