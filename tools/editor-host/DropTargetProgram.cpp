/*
 * Runs a helper process and listens to it through two files that receive its stdout and stderr.
 * start() ends an earlier run, clears the files and spawns the program; the reading methods then
 * load the files afresh on each call. pid doubles as the state: above zero there is a child still
 * to be reaped, which hasEnded() does without blocking and stop() does for certain.
 */
#include "DropTargetProgram.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

DropTargetProgram::DropTargetProgram (juce::File p, juce::File folder)
    : program (std::move (p)),
      out (folder.getChildFile ("drop-target.out")),
      err (folder.getChildFile ("drop-target.err"))
{
}

DropTargetProgram::~DropTargetProgram()
{
    stop();
}

juce::String DropTargetProgram::start (juce::Rectangle<int> newArea, double timeoutSeconds)
{
    // An earlier child must be reaped first, since its pid is about to be overwritten.
    stop();
    area = newArea;

    if (! program.existsAsFile())
        return "there is no drop target program " + program.getFullPathName() + " (--drop-target)";

    out.getParentDirectory().createDirectory();
    // Output left from an earlier run could make isReady() true before the new program has its
    // window.
    out.deleteFile();
    err.deleteFile();

    const juce::StringArray args { program.getFullPathName(), "--x", juce::String (area.getX()), "--y", juce::String (area.getY()), "--width",
        juce::String (area.getWidth()), "--height", juce::String (area.getHeight()), "--timeout-seconds", juce::String (timeoutSeconds) };

    std::vector<std::string> strings;
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    // argv points into the strings, so they are all in place before the first pointer is taken and
    // outlive the spawn; a growing vector could move them.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    // posix_spawn rather than fork: this process runs JUCE's and the audio thread, and a fork
    // beside them copies their locks in whatever state they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    // posix_spawn returns the error number itself instead of setting errno.
    if (result != 0)
    {
        pid = -1;
        return "cannot start " + program.getFullPathName() + ": " + juce::String (strerror (result));
    }

    exitCode = -1;
    return {};
}

bool DropTargetProgram::isReady() const
{
    return err.loadFileAsString().contains ("ready");
}

bool DropTargetProgram::hasEnded()
{
    if (pid <= 0)
        return true;

    int status = 0;

    // With WNOHANG this gives 0 while the child still runs, and its pid once it has been reaped.
    if (waitpid (pid, &status, WNOHANG) == pid)
    {
        // A child ended by a signal has no exit code and reports -1.
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        pid = -1;
        return true;
    }

    return false;
}

juce::StringArray DropTargetProgram::getLines() const
{
    juce::StringArray lines;
    lines.addLines (out.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

juce::String DropTargetProgram::describeOutput() const
{
    return "drop target stdout: \"" + out.loadFileAsString().trim() + "\", stderr: \"" + err.loadFileAsString().trim() + "\"";
}

void DropTargetProgram::stop()
{
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);

    // Up to 500 waits of 10 ms, so the program has about 5 s to react to SIGTERM.
    for (int i = 0; i < 500 && ! hasEnded(); ++i)
        usleep (10000);

    // hasEnded() resets pid when it reaps, so a pid left here means the program outlasted SIGTERM.
    // SIGKILL cannot be ignored, which makes the blocking wait acceptable.
    if (pid > 0)
    {
        kill (pid, SIGKILL);
        int status = 0;
        waitpid (pid, &status, 0);
        pid = -1;
    }
}

juce::File DropTargetProgram::fileFromUri (const juce::String& uri)
{
    if (! uri.startsWith ("file://"))
        return {};

    // Percent escapes only; a '+' in a path is a '+'.
    return juce::File (juce::URL::removeEscapeChars (uri.substring (7).replace ("+", "%2B")));
}
