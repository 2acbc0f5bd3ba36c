// qls-headless-host: loads a VST3 bundle as a DAW does, plays audio through it with a moving
// transport and writes what comes out.

#include "HostOptions.h"
#include "ScenarioPlayHead.h"
#include "TestClip.h"
#include "WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

#include <sys/resource.h>

namespace
{
    void say (const juce::String& text) { std::cout << text << std::endl; }
    // Errors go to stderr, apart from the report that say() prints on stdout.
    void fail (const juce::String& text) { std::cerr << "qls-headless-host: " << text << std::endl; }

    juce::String describeBus (const juce::AudioProcessor::Bus* bus)
    {
        // getBus() gives null for a bus the plug-in does not have, such as the input of a pure
        // generator.
        if (bus == nullptr)
            return "none";

        return "\"" + bus->getName() + "\" " + bus->getCurrentLayout().getDescription()
            + " (" + juce::String (bus->getNumberOfChannels()) + " ch" + (bus->isEnabled() ? "" : ", disabled") + ")";
    }

    void pumpMessages()
    {
        // Runs the message loop for about a millisecond, so that work a plug-in has posted to the
        // message thread gets done; run() occupies that thread and would otherwise hold it up.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    /** The most memory this process has held at once, in megabytes. */
    double peakResidentMB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
#if JUCE_MAC
        return (double) usage.ru_maxrss / (1024.0 * 1024.0); // bytes
#else
        return (double) usage.ru_maxrss / 1024.0; // kilobytes
#endif
    }

    /** Feeds the host's own time to a plug-in that must think it has no transport. */
    struct NoPlayHead : public juce::AudioPlayHead
    {
        // An empty Optional tells the plug-in that no position is known, which differs from a
        // stopped transport, as that still has one.
        juce::Optional<PositionInfo> getPosition() const override { return {}; }
    };

    // Does the whole session and returns the exit code: 0 when done, 2 for a bad scenario, 3 when
    // the plug-in is not found or does not load, 4 when a WAV cannot be read or written.
    int run (const HostOptions& options)
    {
        juce::AudioBuffer<float> input;
        auto sampleRate = options.sampleRate;

        if (options.input != juce::File())
        {
            if (! readWavFile (options.input, input, sampleRate))
            {
                fail ("cannot read the input WAV " + options.input.getFullPathName());
                return 4;
            }
        }
        else
        {
            input = makeTestClip (sampleRate, options.bpm, options.inputChannels, options.seconds);
        }

        // Taken before the plug-in is loaded, so that the end of run() can show just what this
        // session added. A log that does not exist yet has size 0.
        const auto logStart = options.log.getSize();

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;

        if (options.plugin.exists())
            format.findAllTypesForFile (types, options.plugin.getFullPathName());

        if (types.isEmpty())
        {
            fail ("no VST3 plug-in found in " + options.plugin.getFullPathName());
            return 3;
        }

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        const auto channels = input.getNumChannels();

        for (int i = 0; i < options.instances; ++i)
        {
            juce::String error;
            // Each instance is made from the first description found, even if the bundle holds
            // several.
            auto instance = format.createInstanceFromDescription (*types[0], sampleRate, options.blockSize, error);

            if (instance == nullptr)
            {
                fail ("the plug-in failed to load: " + (error.isEmpty() ? juce::String ("no reason given") : error));
                return 3;
            }

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
            layout.outputBuses.add (juce::AudioChannelSet::stereo());

            // A refusal is not fatal: the plug-in keeps its own layout, and the block buffer below
            // is made wide enough for it.
            if (! instance->setBusesLayout (layout))
                say ("note: the plug-in refused " + juce::String (channels) + " input channels; using its default layout");

            instances.push_back (std::move (instance));
        }

        auto& first = *instances.front();
        say ("Plug-in: " + first.getName() + " " + types[0]->version + " by " + types[0]->manufacturerName + " (" + types[0]->pluginFormatName + ")");
        say ("  input bus:  " + describeBus (first.getBus (true, 0)));
        say ("  output bus: " + describeBus (first.getBus (false, 0)));
        say ("  latency: " + juce::String (first.getLatencySamples()) + " samples, tail: " + juce::String (first.getTailLengthSeconds()) + " s, program lists: "
            + juce::String (first.getNumPrograms()) + ", editor: " + (first.hasEditor() ? "yes" : "no"));

        ScenarioPlayHead playHead (sampleRate, options.bpm, { options.sigNumerator, options.sigDenominator }, options.startPpq, options.playing);
        NoPlayHead noPlayHead;

        if (options.scenario != juce::File())
        {
            std::vector<ScenarioPlayHead::Event> events;
            juce::String error;

            if (! ScenarioPlayHead::parseScenario (options.scenario.loadFileAsString(), events, error))
            {
                fail (error);
                return 2;
            }
            playHead.setEvents (std::move (events));
        }

        for (auto& instance : instances)
        {
            // The cast gives both branches of the conditional one common type. One play head
            // serves all instances.
            instance->setPlayHead (options.noPlayHead ? static_cast<juce::AudioPlayHead*> (&noPlayHead) : &playHead);
            instance->setNonRealtime (options.offline);
            // Comes last, so that a plug-in that looks at its play head or the offline flag while
            // preparing finds them set.
            instance->prepareToPlay (sampleRate, options.blockSize);
        }

        const auto outputChannels = first.getTotalNumOutputChannels();
        const auto length = input.getNumSamples();
        juce::AudioBuffer<float> output (outputChannels, length);
        // Input and output share this buffer, so it needs the largest of the three counts: a mono
        // clip through a stereo plug-in takes 2 channels.
        juce::AudioBuffer<float> block (juce::jmax (channels, outputChannels, first.getTotalNumInputChannels()), options.blockSize);
        juce::MidiBuffer midi;
        int blocks = 0;

        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int start = 0; start < length; start += options.blockSize)
        {
            const auto n = juce::jmin (options.blockSize, length - start);
            // The last block may be shorter: 48000 samples in blocks of 512 make 93 full blocks
            // and one of 384. The final argument lets the buffer shrink without a new allocation.
            block.setSize (block.getNumChannels(), n, false, false, true);
            // Channels beyond those of the clip must be silent and not hold the previous block's
            // output.
            block.clear();

            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);

            playHead.beginBlock();

            // The instances run in series: each one processes what the one before it left in
            // `block`. The MIDI buffer is emptied each time, so events from one do not reach the
            // next.
            for (auto& instance : instances)
            {
                midi.clear();
                instance->processBlock (block, midi);
            }

            // Gets n and not the block size, so a short last block counts with its real length. It
            // is called once per block, however many instances there are.
            playHead.endBlock (n);

            for (int ch = 0; ch < outputChannels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);

            // At 512 samples and 48 kHz this is every 0.68 seconds of audio. The time spent here
            // is part of the elapsed time printed below.
            if (++blocks % 64 == 0)
                pumpMessages();
        }

        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
        say ("Processed " + juce::String (blocks) + " blocks of " + juce::String (options.blockSize) + " samples at " + juce::String (sampleRate, 0)
            + " Hz (" + juce::String ((double) length / sampleRate, 2) + " s of audio in " + juce::String (elapsed, 1) + " ms), transport "
            + (options.playing ? "playing" : "stopped") + " at " + juce::String (options.bpm, 2) + " bpm in " + juce::String (options.sigNumerator) + "/"
            + juce::String (options.sigDenominator) + ", through " + juce::String (instances.size()) + " instance(s)");

        // Compares only the channels both sides have, at equal sample positions and with no shift
        // for latency, so a plug-in that merely delays the sound shows a difference.
        float maxDifference = 0.0f;
        for (int ch = 0; ch < juce::jmin (channels, outputChannels); ++ch)
            for (int i = 0; i < length; ++i)
                maxDifference = juce::jmax (maxDifference, std::abs (output.getSample (ch, i) - input.getSample (ch, i)));

        say ("Output vs input: " + (maxDifference == 0.0f ? juce::String ("bit-identical") : "differs by up to " + juce::String (maxDifference)));
        say ("Peak resident size: " + juce::String (peakResidentMB(), 1) + " MB with " + juce::String (instances.size()) + " instance(s)");

        for (auto& instance : instances)
            instance->releaseResources();

        // Lets messages that are still waiting arrive while the instances exist.
        pumpMessages();
        // Must happen before run() returns: the play heads are declared after `instances` and
        // would be destroyed first, while the plug-ins still point to them. It also lets the log
        // read below include what they write on closing.
        instances.clear();

        if (options.output != juce::File())
        {
            if (! writeFloatWavFile (options.output, output, sampleRate))
            {
                fail ("cannot write the output WAV " + options.output.getFullPathName());
                return 4;
            }
            say ("Wrote " + options.output.getFullPathName());
        }

        if (options.log != juce::File())
        {
            juce::FileInputStream in (options.log);

            if (in.openedOk())
            {
                // A log that is now shorter than at the start was emptied or replaced, so it is
                // read from the beginning: 5000 bytes before and 1200 now gives position 0.
                in.setPosition (logStart > in.getTotalLength() ? 0 : logStart);
                say ("What the plug-in logged (" + options.log.getFullPathName() + "):");

                for (const auto& line : juce::StringArray::fromLines (in.readEntireStreamAsString()))
                    if (line.isNotEmpty())
                        say ("  | " + line);
            }
        }

        return 0;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    HostOptions options;
    juce::String error;

    // With --help the options are not parsed at all, so `error` stays empty and only the usage
    // text appears, with exit code 0; bad options give 2.
    if (args.contains ("--help") || ! options.parse (args, error))
    {
        if (error.isNotEmpty())
            fail (error);
        std::cerr << HostOptions::usage();
        return args.contains ("--help") ? 0 : 2;
    }

    // Sets up JUCE's message manager, which pumpMessages() needs. It lives until run() has
    // returned, and so outlasts the plug-ins.
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
