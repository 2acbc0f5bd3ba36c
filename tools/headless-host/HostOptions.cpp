/*
 * Turns the command line into the host's settings and supplies the help text. parse walks the
 * arguments once, writing straight into the struct's fields, so an option that is not given keeps
 * the default from its declaration. The values are checked for range only after the walk, which
 * lets options come in any order. The first problem found ends the work with its reason in
 * `error`; by then some fields may already have changed, so a struct whose parse failed should not
 * be used.
 */
#include "HostOptions.h"

juce::String HostOptions::usage()
{
    return "usage: qls-headless-host --plugin BUNDLE.vst3 [--input IN.wav] [--output OUT.wav]\n"
           "         [--rate 48000] [--block 512] [--channels 2] [--instances 1] [--seconds 8]\n"
           "         [--bpm 120] [--sig 4/4] [--start-ppq 0] [--stopped] [--scenario FILE]\n"
           "         [--no-playhead] [--offline] [--log FILE]\n"
           "Scenario lines: <seconds> [bpm=X] [sig=N/D] [playing=0|1] [ppq=P]\n";
}

// `error` must arrive empty: the final result is read from it, so text left over from an earlier
// call would make good arguments fail.
bool HostOptions::parse (const juce::StringArray& args, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next argument as the value and moves `i` past it, so the loop does not read it
        // as an option. `arg` was bound before the move and still names the option.
        const auto needsValue = [&] (juce::String& value)
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };

        juce::String value;

        // Switches without a value have to be tested before needsValue, which would otherwise
        // swallow the argument after them.
        if (arg == "--stopped")
            playing = false;
        else if (arg == "--no-playhead")
            noPlayHead = true;
        else if (arg == "--offline")
            offline = true;
        else if (! arg.startsWith ("--"))
        {
            error = "unexpected argument " + arg;
            return false;
        }
        else if (! needsValue (value))
            return false;
        else if (arg == "--plugin")
            plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--input")
            input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--output")
            output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--scenario")
            scenario = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--log")
            log = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--rate")
            sampleRate = value.getDoubleValue();
        else if (arg == "--block")
            blockSize = value.getIntValue();
        else if (arg == "--channels")
            inputChannels = value.getIntValue();
        else if (arg == "--instances")
            instances = value.getIntValue();
        else if (arg == "--seconds")
            seconds = value.getDoubleValue();
        else if (arg == "--bpm")
            bpm = value.getDoubleValue();
        else if (arg == "--start-ppq")
            startPpq = value.getDoubleValue();
        else if (arg == "--sig")
        {
            // "3/4" gives 3 and 4. Without a slash the lower part is empty and reads as 0, which
            // the check below rejects.
            sigNumerator = value.upToFirstOccurrenceOf ("/", false, false).getIntValue();
            sigDenominator = value.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }

    // Text that is not a number reads as 0, so the lower limits also catch values such as "--block
    // abc". The chain reports one problem at a time.
    if (plugin == juce::File())
        error = "--plugin is required";
    else if (sampleRate < 8000.0 || sampleRate > 768000.0)
        error = "--rate must be between 8000 and 768000";
    else if (blockSize < 1 || blockSize > 65536)
        error = "--block must be between 1 and 65536";
    else if (inputChannels < 1 || inputChannels > 8)
        error = "--channels must be between 1 and 8";
    else if (instances < 1 || instances > 64)
        error = "--instances must be between 1 and 64";
    else if (bpm <= 0.0 || sigNumerator < 1 || sigDenominator < 1)
        error = "--bpm and --sig must be positive";
    else if (seconds <= 0.0)
        error = "--seconds must be positive";

    return error.isEmpty();
}
