// The LV2 editor host: loads an LV2 bundle with JUCE's own LV2 hosting, as a Linux DAW loads it, opens
// its X11 UI in a real window, runs the block callback at real-time pace on an audio thread under a
// moving transport, and works through a file of steps. The plug-in lives in its own copy of JUCE
// inside the bundle, so its components cannot be found by name: the steps click at points of the
// editor (its own pixels, from its top left corner) with the system pointer (XTest), wait for
// lines of the plug-in's log, and listen to the host's output.
//
//   QlsLv2Host --bundle DIR --steps FILE --log FILE [--screens DIR] [--uri URI]
//
//   click X Y                 wait-log "TEXT" [SECONDS]     wait-sound [SECONDS] [DBFS]
//   (wait-log and wait-sound: what came after the last press, or after the plug-in loaded)
//   transport bpm=120 sig=4/4 playing=1 ppq=0                screenshot NAME
//   pause SECONDS             say TEXT
//
// Each step prints its result and time; the program exits non-zero at the first failure, after
// a picture of the screen (failure.png in the screens folder).

#include "EditorAudioThread.h"
#include "ScreenGrab.h"
#include "TestClip.h"
#include "X11Errors.h"
#include "XTestPointer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <iostream>

namespace
{
    constexpr auto defaultUri = "https://www.quillora.com/plugins/QuilloraLoopScout";
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct Options
    {
        juce::File bundle, steps, log, screens;
        juce::String uri = defaultUri;
    };

    bool parse (const juce::StringArray& args, Options& options, juce::String& error)
    {
        for (int i = 1; i < args.size(); i += 2)
        {
            const auto& name = args[i];
            const auto value = args[i + 1];

            if (i + 1 >= args.size())
                error = name + " needs a value";
            else if (name == "--bundle")
                options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (name == "--steps")
                options.steps = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (name == "--log")
                options.log = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (name == "--screens")
                options.screens = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (name == "--uri")
                options.uri = value;
            else
                error = "unknown option " + name;

            if (error.isNotEmpty())
                return false;
        }

        if (! options.bundle.isDirectory() || ! options.steps.existsAsFile() || options.log == juce::File())
            error = "usage: QlsLv2Host --bundle DIR --steps FILE --log FILE [--screens DIR] [--uri URI]";

        return error.isEmpty();
    }

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Turns the message loop until `done` holds or `seconds` pass. */
    bool pumpUntil (const std::function<bool()>& done, double seconds)
    {
        const auto end = nowMs() + seconds * 1000.0;

        while (! done())
        {
            if (nowMs() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    struct HostWindow : public juce::DocumentWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor& editor)
            : juce::DocumentWindow ("Quillora Loop Scout (LV2)", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (true);
            setContentNonOwned (&editor, true);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }
    };

    //==============================================================================
    class Lv2Session
    {
    public:
        explicit Lv2Session (Options o)
            : options (std::move (o))
        {
        }

        ~Lv2Session()
        {
            window.reset();
            editor.reset();
            audio.reset(); // it stops the thread and lets go of the plug-in's play head
            plugin.reset();
        }

        juce::String open()
        {
            if (! pointer.isReady())
                return "no XTest pointer: " + juce::String (pointer.getProblem());

            logMark = options.log.getSize();

            // The bundle's folder only, besides the standard places (the plug-in is found by its URI).
            format.searchPathsForPlugins (juce::FileSearchPath (options.bundle.getParentDirectory().getFullPathName()), false, false);
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, options.uri);

            if (found.isEmpty())
                return "no LV2 plug-in " + options.uri + " in " + options.bundle.getParentDirectory().getFullPathName();

            juce::String error;
            plugin = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

            if (plugin == nullptr)
                return "the plug-in did not load: " + error;

            say ("loaded " + found[0]->name + " (" + found[0]->pluginFormatName + ", " + found[0]->fileOrIdentifier + ")");
            plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            audio = std::make_unique<EditorAudioThread> (*plugin, makeTestClip (sampleRate, 120.0, 2, 8.0), sampleRate, blockSize, 1.0);
            audio->start();

            if (! pumpUntil ([this]
                    { return audio->isRunning(); },
                    10.0))
                return "the audio thread did not start within 10 s";

            editor.reset (plugin->createEditorIfNeeded());

            if (editor == nullptr)
                return "the plug-in made no editor";

            window = std::make_unique<HostWindow> (*editor);

            if (! pumpUntil ([this]
                    { return editor->isShowing() && editor->getWidth() > 0; },
                    10.0))
                return "the editor's window did not show within 10 s";

            say ("the editor shows at " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));
            fitEmbeddingWindow();
            return {};
        }

        /** JUCE 7.0.5's LV2 host embeds the plug-in's X11 UI in a window of its own (an XEmbed
            component on the desktop) that takes its size from the UI's window when that window
            changes size after it is embedded. A JUCE plug-in sizes its window before, so the
            embedding window stays 1 x 1 and the UI, though running, is clipped away. The host gives
            that window the editor's size, as its own resize would have. */
        void fitEmbeddingWindow()
        {
            pause (0.5);
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumComponents(); ++i)
            {
                if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (desktop.getComponent (i)); embedding != nullptr && embedding->getWidth() <= 1)
                {
                    embedding->setSize (editor->getWidth(), editor->getHeight());
                    say ("the LV2 UI's embedding window stayed 1 x 1; the host gives it the editor's size");
                }
            }
        }

        /** Runs the steps; the process's exit code. */
        int run()
        {
            if (const auto problem = open(); problem.isNotEmpty())
            {
                std::cout << "FAILED to start: " << problem << std::endl;
                return 4;
            }

            juce::StringArray lines;
            lines.addLines (options.steps.loadFileAsString());

            for (int i = 0; i < lines.size(); ++i)
            {
                const auto line = lines[i].trim();

                if (line.isEmpty() || line.startsWithChar ('#'))
                    continue;

                const auto started = nowMs();
                note = {};
                const auto problem = runStep (line);
                const auto took = juce::String ((nowMs() - started) / 1000.0, 2) + " s";

                if (line.startsWith ("say "))
                    continue;

                std::cout << (problem.isEmpty() ? "ok     " : "FAILED ") << line << "  (" << took << ")" << std::endl;
                if (note.isNotEmpty())
                    std::cout << "       " << note << std::endl;

                if (problem.isNotEmpty())
                {
                    std::cout << "       " << problem << std::endl;
                    screenshot ("failure");
                    return 1;
                }
            }
            return 0;
        }

    private:
        juce::String runStep (const juce::String& line)
        {
            auto words = juce::StringArray::fromTokens (line, " ", "\"");
            words.removeEmptyStrings();
            const auto verb = words[0];
            const auto quoted = words.size() > 1 ? words[1].unquoted() : juce::String();

            if (verb == "say")
                return say (line.fromFirstOccurrenceOf ("say ", false, false));
            if (verb == "pause")
                return pause (words[1].getDoubleValue());
            if (verb == "click" && words.size() == 3)
                return click (words[1].getIntValue(), words[2].getIntValue());
            if (verb == "wait-log" && words.size() >= 2)
                return waitLog (quoted, words.size() > 2 ? words[2].getDoubleValue() : 30.0);
            if (verb == "wait-sound")
                return waitSound (words.size() > 1 ? words[1].getDoubleValue() : 30.0, words.size() > 2 ? words[2].getFloatValue() : -40.0f);
            if (verb == "screenshot" && words.size() == 2)
                return screenshot (words[1]);
            if (verb == "transport")
                return transport (line.fromFirstOccurrenceOf ("transport", false, false));

            return "not a step";
        }

        juce::String say (const juce::String& text)
        {
            std::cout << "== " << text << std::endl;
            return {};
        }

        static juce::String pause (double seconds)
        {
            pumpUntil ([]
                { return false; },
                seconds);
            return {};
        }

        juce::String click (int x, int y)
        {
            if (! juce::isPositiveAndBelow (x, editor->getWidth()) || ! juce::isPositiveAndBelow (y, editor->getHeight()))
                return "the point is outside the editor (" + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()) + ")";

            const auto onScreen = editor->localPointToGlobal (juce::Point<int> (x, y));
            const auto turn = []
            { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); };

            if (! pointer.moveInSteps (onScreen.x, onScreen.y, 8, turn))
                return "the system pointer could not move";

            // What follows is measured from the press: the row's play button acts on it.
            lastClickBlock = audio->getNumBlocksRecorded();
            logMark = options.log.getSize();

            if (! pointer.press())
                return "the system pointer could not press";
            turn();
            if (! pointer.release())
                return "the system pointer could not release";

            note = "pressed and released at " + onScreen.toString() + " on the screen";
            return {};
        }

        juce::String waitLog (const juce::String& text, double seconds)
        {
            // Lines written since the last press, or since the plug-in loaded.
            const auto start = logMark;
            juce::String found;

            if (! pumpUntil ([&]
                    {
                        juce::FileInputStream in (options.log);
                        if (! in.openedOk() || in.getTotalLength() <= start)
                            return false;
                        in.setPosition (start);
                        juce::StringArray lines;
                        lines.addLines (in.readEntireStreamAsString());
                        for (const auto& l : lines)
                        {
                            if (l.contains (text))
                            {
                                found = l.trim();
                                return true;
                            }
                        }
                        return false; },
                    seconds))
                return "the plug-in's log had no new line with \"" + text + "\" within " + juce::String (seconds) + " s";

            note = "log: " + found;
            return {};
        }

        juce::String waitSound (double seconds, float dbfs)
        {
            const auto level = juce::Decibels::decibelsToGain (dbfs);

            // What the plug-in added before the press: nothing, when its input passes through.
            float before = 0.0f;
            for (int i = juce::jmax (0, lastClickBlock - juce::roundToInt (sampleRate / blockSize)); i < lastClickBlock; ++i)
                before = juce::jmax (before, audio->getBlockRecord (i).addedPeak);

            if (before >= level)
                return "the plug-in's output already differed from its input by " + juce::String (juce::Decibels::gainToDecibels (before), 1) + " dBFS in the second before the press";

            auto scanned = lastClickBlock;
            int heard = -1;

            if (! pumpUntil ([&]
                    {
                        for (const auto n = audio->getNumBlocksRecorded(); scanned < n; ++scanned)
                        {
                            if (audio->getBlockRecord (scanned).addedPeak >= level)
                            {
                                heard = scanned;
                                return true;
                            }
                        }
                        return false; },
                    seconds))
                return "the plug-in added nothing above " + juce::String (dbfs, 0) + " dBFS to the host's output within " + juce::String (seconds) + " s of the last press";

            // Two bars on, the share of blocks that carried the preview.
            const auto& first = audio->getBlockRecord (heard);
            const auto blockMs = 1000.0 * blockSize / sampleRate;
            const auto barBlocks = juce::roundToInt (first.barLengthPpq * 60000.0 / juce::jmax (1.0, first.bpm) / blockMs);
            pumpUntil ([&]
                { return audio->getNumBlocksRecorded() > heard + 2 * barBlocks; },
                10.0);

            int sounding = 0;
            float peak = 0.0f;
            const auto end = juce::jmin (heard + 2 * barBlocks, audio->getNumBlocksRecorded());
            for (int i = heard; i < end; ++i)
            {
                sounding += audio->getBlockRecord (i).addedPeak >= level ? 1 : 0;
                peak = juce::jmax (peak, audio->getBlockRecord (i).addedPeak);
            }

            const auto share = 100.0 * sounding / juce::jmax (1, end - heard);
            note = "first sound " + juce::String (juce::roundToInt ((heard - lastClickBlock) * blockMs)) + " ms of host audio after the press; over the next two bars it sounds in "
                + juce::String (share, 0) + "% of the blocks, peak " + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS (before the press: "
                + (before > 0.0f ? juce::String (juce::Decibels::gainToDecibels (before), 1) + " dBFS)" : juce::String ("silence)"));
            return share >= 50.0 ? juce::String() : "the preview sounded in only " + juce::String (share, 0) + "% of the blocks of two bars";
        }

        juce::String transport (const juce::String& fields)
        {
            std::vector<ScenarioPlayHead::Event> events;
            juce::String error;

            if (! ScenarioPlayHead::parseScenario ("0 " + fields, events, error) || events.size() != 1)
                return error.isNotEmpty() ? error : "transport needs bpm=, sig=, playing= or ppq=";

            if (! audio->changeTransport (events[0]))
                return "the audio thread takes no transport changes";

            return pumpUntil ([this]
                       { return audio->transportIsUpToDate(); },
                       5.0)
                ? juce::String()
                : "the transport did not change within 5 s";
        }

        juce::String screenshot (const juce::String& name)
        {
            if (options.screens == juce::File() || window == nullptr)
                return {};

            // Time for the plug-in's UI, which draws with its own copy of JUCE, to paint.
            pause (0.3);
            const auto image = screen_grab::grab (window->getScreenBounds());

            if (! image.isValid())
                return "the screen could not be read";

            options.screens.createDirectory();
            const auto file = options.screens.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;

            if (! out.openedOk() || ! png.writeImageToStream (image, out))
                return "could not write " + file.getFullPathName();

            note = "picture " + file.getFullPathName();
            return {};
        }

        Options options;
        juce::LV2PluginFormat format;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<EditorAudioThread> audio;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<HostWindow> window;
        qls::test::XTestPointer pointer;
        int lastClickBlock = 0;
        juce::int64 logMark = 0;
        juce::String note;
    };
}

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    tolerateX11Errors();
    juce::StringArray args (argv, argc);
    Options options;
    juce::String error;

    if (! parse (args, options, error))
    {
        std::cerr << error << std::endl;
        return 2;
    }

    return Lv2Session (options).run();
}
