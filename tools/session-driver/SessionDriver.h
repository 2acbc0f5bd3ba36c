#pragma once

#include "plugin/QlsProcessor.h"

#include <functional>
#include <memory>

//==============================================================================
/** One plug-in instance taken through a producer's session against a running Quillora service.

    The driver stands in for both the DAW and the user: it plays a clip through the processor's
    block callback with a moving transport, as a host would, and it makes the user's moves through
    the same calls the editor's panels make. Each step prints what happened and how long it took.
    Message thread only.
*/
class SessionDriver
{
public:
    struct Options
    {
        juce::String apiBase; // e.g. http://127.0.0.1:8787/api/
        juce::String webBase; // e.g. http://127.0.0.1:8787/
        juce::String email;
        juce::String password;
        juce::File outFolder; // the host output WAV and the drag-out copy land here
        double bpm = 120.0;
        double sampleRate = 48000.0;
        int blockSize = 512;
    };

    explicit SessionDriver (Options options);
    ~SessionDriver();

    /** Runs every step; 0 when all succeeded. */
    int run();

private:
    using StepBody = std::function<bool (juce::StringArray& report)>;

    /** Runs one step, prints its outcome, its time and its report lines. */
    bool step (const juce::String& title, const StepBody& body);

    /** Plays `numBlocks` blocks of the clip through the processor, as the host would, and keeps
        the message loop turning. The host output is appended to `output` when given. */
    void playBlocks (int numBlocks, bool playing, juce::AudioBuffer<float>* output = nullptr);

    /** Plays blocks until `done` holds or `timeoutMs` of wall time passed; false on the time-out. */
    bool playUntil (const std::function<bool()>& done, int timeoutMs, bool playing = true, juce::AudioBuffer<float>* output = nullptr);

    /** Turns the message loop until `done` holds or `timeoutMs` passed. */
    static bool waitUntil (const std::function<bool()>& done, int timeoutMs);

    bool openPlugin (juce::StringArray& report);
    bool logIn (juce::StringArray& report);
    bool capture (juce::StringArray& report);
    bool match (juce::StringArray& report);
    bool buy (juce::StringArray& report);
    bool preview (juce::StringArray& report);
    bool prepareDragOut (juce::StringArray& report);
    bool resendInRhythmMode (juce::StringArray& report);
    bool loadPages (juce::StringArray& report);
    bool checkLogForSecrets (juce::StringArray& report);

    /** Waits for the matcher to leave matching and lists its results. */
    bool waitForResults (juce::StringArray& report, int listed);

    /** The match this session bought, from the published results. */
    const QlsMatch* boughtMatch() const;

    QlsContext& context() { return processor->getContext(); }

    Options options;
    std::unique_ptr<QlsProcessor> processor;
    juce::AudioBuffer<float> clip;
    juce::AudioBuffer<float> block;
    juce::AudioBuffer<float> blockInput;
    float lastBlockDifference = 0.0f; // largest |output - input| of the last block: what the plug-in added
    juce::MidiBuffer midi;
    juce::int64 timelineSample = 0;
    double startPpq = 0.0;
    int failures = 0;
    juce::String boughtLoopId;
    juce::int64 captureEndedMs = 0;

    struct PlayHead;
    std::unique_ptr<PlayHead> playHead;
};
