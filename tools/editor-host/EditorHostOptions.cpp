/*
 * Holds the help text and fills the option fields from the command line. Parsing reads option and
 * value pairs from left to right and stores each at once, then checks the final values, defaults
 * included. After a failure the fields may be partly filled, so the caller must not go on with
 * them; main prints the reason with the usage text and exits. Whether the named files exist is not
 * checked here.
 */
#include "EditorHostOptions.h"

juce::String EditorHostOptions::usage()
{
    // The options and the defaults shown are written by hand, so a change to the defaults in the
    // header or to the list in parse needs the same change here.
    return "usage: QlsEditorHost --steps FILE [--screens DIR] [--step-screens DIR] [--html FILE] [--home DIR]\n"
           "         [--api-base URL --web-base URL] [--input IN.wav] [--output OUT.wav] [--drop-target PROGRAM]\n"
           "         [--sample-rate 48000] [--block-size 512] [--output-seconds 60] [--timeout-seconds 120]\n"
           "Opens the plug-in's editor in a window and runs the steps, one a line ('#' starts a comment line):\n"
           "  click NAME [in SCOPE]      a mouse click at the centre of the first showing component NAME\n"
           "  choose TEXT                a click on the item TEXT of the pop-up menu that shows\n"
           "  switch NAME [in SCOPE] on|off  clicks the toggle NAME when it is the other way\n"
           "  press NAME [in SCOPE]      the system pointer (XTest) goes down on NAME and moves a little\n"
           "  release                    lets go of a press\n"
           "  reopen N                   closes the editor and its window and opens them again, N times\n"
           "  type NAME TEXT...          replaces the text of the text field NAME, as typed\n"
           "  drag NAME [in SCOPE] to drop-target [SECONDS]\n"
           "                             the system pointer (XTest) drags NAME onto the drop target\n"
           "                             program, started beside the window; a WAV file must arrive (60 s)\n"
           "  wait NAME [in SCOPE] [SECONDS]       until a component NAME shows (10 s)\n"
           "  wait-gone NAME [in SCOPE] [SECONDS]  until none shows (10 s)\n"
           "  wait-text NAME [in SCOPE] \"TEXT\" [SECONDS]  until NAME shows TEXT (10 s)\n"
           "  wait-log TEXT [SECONDS]    until the plug-in's log holds TEXT (10 s)\n"
           "  wait-sound [SECONDS] [DBFS]  until the plug-in adds sound to its input (10 s, -60 dBFS);\n"
           "                             reports the time since the last click and the host's bar\n"
           "  pause SECONDS\n"
           "  resize W H                 the editor's size\n"
           "  transport [bpm=X] [sig=N/D] [playing=0|1] [ppq=P]\n"
           "  screenshot NAME [SCALE]    the editor to DIR/NAME.png\n"
           "  say TEXT\n"
           "\"row N\" alone names the result row itself (for wait and wait-text).\n"
           "SCOPE is \"row N\" (the result row of list row N, from 0) or the name of a component to look in.\n"
           "A name with spaces may be written in double quotes; ${VAR} is replaced by the environment\n"
           "variable VAR. The sample rate of an --input WAV replaces --sample-rate.\n";
}

// `error` must be empty on entry, because the result is read from it at the end: text left over
// from before would make a good command line fail.
bool EditorHostOptions::parse (const juce::StringArray& args, juce::String& error)
{
    // Relative paths start from the working directory; getChildFile returns an absolute path
    // unchanged.
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Each option listed takes exactly one value. A new one needs an entry here and a branch in
    // the chain below; with the entry alone, its value would be read and dropped. main looks for
    // --help before it calls parse.
    const juce::StringArray known { "--steps", "--screens", "--step-screens", "--html", "--drop-target", "--home", "--input", "--output", "--api-base", "--web-base", "--sample-rate",
        "--block-size", "--output-seconds", "--timeout-seconds" };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (! known.contains (arg))
        {
            error = (arg.startsWith ("--") ? "unknown option " : "unexpected argument ") + arg;
            return false;
        }

        if (i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return false;
        }

        // Stepping `i` here makes the loop's own increment land on the next option: with "--steps
        // a.txt --home h", the value comes from index 1 and the next round starts at 2. The value
        // is taken as it is, even when it starts with dashes.
        const auto value = args[++i];

        // An option given twice keeps its last value. Text that is no number reads as 0, which the
        // range checks below refuse for all four numeric options.
        if (arg == "--steps")
            steps = here.getChildFile (value);
        else if (arg == "--screens")
            screens = here.getChildFile (value);
        else if (arg == "--step-screens")
            stepScreens = here.getChildFile (value);
        else if (arg == "--html")
            html = here.getChildFile (value);
        else if (arg == "--drop-target")
            dropTarget = here.getChildFile (value);
        else if (arg == "--home")
            home = here.getChildFile (value);
        else if (arg == "--input")
            input = here.getChildFile (value);
        else if (arg == "--output")
            output = here.getChildFile (value);
        else if (arg == "--api-base")
            apiBase = value;
        else if (arg == "--web-base")
            webBase = value;
        else if (arg == "--sample-rate")
            sampleRate = value.getDoubleValue();
        else if (arg == "--block-size")
            blockSize = value.getIntValue();
        else if (arg == "--output-seconds")
            outputSeconds = value.getDoubleValue();
        else if (arg == "--timeout-seconds")
            timeoutSeconds = value.getDoubleValue();
    }

    // Only the first problem is reported. Comparing the two isEmpty results passes when both
    // addresses are given or neither is, and fails when just one is.
    if (steps == juce::File())
        error = "--steps is required";
    else if (apiBase.isEmpty() != webBase.isEmpty())
        error = "--api-base and --web-base go together";
    else if (sampleRate < 8000.0 || sampleRate > 768000.0)
        error = "--sample-rate must be between 8000 and 768000";
    else if (blockSize < 16 || blockSize > 8192)
        error = "--block-size must be between 16 and 8192";
    else if (outputSeconds <= 0.0 || outputSeconds > 3600.0)
        error = "--output-seconds must be above 0 and at most 3600";
    else if (timeoutSeconds <= 0.0)
        error = "--timeout-seconds must be positive";

    return error.isEmpty();
}
