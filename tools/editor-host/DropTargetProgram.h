#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

//==============================================================================
/** The drop target program (QlsDropTarget), started by the editor host beside the editor's window
    for a drag step: another program on the same display, as a DAW's arrangement is. It prints
    each URI it received on stdout and "ready" on stderr once its window is up. Message thread.
*/
class DropTargetProgram
{
public:
    DropTargetProgram (juce::File program, juce::File folder);
    ~DropTargetProgram();

    /** Starts it over `area` of the screen; it gives up after `timeoutSeconds` without a drop.
        Returns what went wrong, or nothing. */
    juce::String start (juce::Rectangle<int> area, double timeoutSeconds);

    /** True once it said its window is up. */
    bool isReady() const;

    /** True once it has ended (and was reaped); its exit code is then getExitCode(). */
    bool hasEnded();
    int getExitCode() const noexcept { return exitCode; }

    /** The URIs it printed, one a line. */
    juce::StringArray getLines() const;

    /** What it printed on stdout and stderr, for a report. */
    juce::String describeOutput() const;

    /** Ends it if it still runs, and waits for it. */
    void stop();

    juce::Rectangle<int> getArea() const noexcept { return area; }

    /** The file a URI of the file scheme names ("file:///a%20b" and "file:///a b" alike). */
    static juce::File fileFromUri (const juce::String& uri);

private:
    juce::File program, out, err;
    juce::Rectangle<int> area;
    pid_t pid = -1;
    int exitCode = -1;

    JUCE_DECLARE_NON_COPYABLE (DropTargetProgram)
};
