#include "SessionDriver.h"

#include "TestClip.h"
#include "core/QlsContext.h"
#include "core/QlsFolders.h"

#include <iostream>

#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
namespace juce
{
    // The message loop's single step; JUCE's own modal loop is built on it.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

//==============================================================================
/** The host's transport: playing from `startPpq` on, at the session's tempo, in 4/4. */
struct SessionDriver::PlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

namespace
{
    juce::String milliseconds (double ms) { return juce::String (juce::roundToInt (ms)) + " ms"; }
}

SessionDriver::SessionDriver (Options o)
    : options (std::move (o)),
      playHead (std::make_unique<PlayHead>())
{
}

SessionDriver::~SessionDriver()
{
    if (processor != nullptr)
    {
        processor->releaseResources();
        processor.reset();
    }
}

//==============================================================================
bool SessionDriver::waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return done();

#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
#else
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
#endif
    }

    return true;
}

void SessionDriver::playBlocks (int numBlocks, bool playing, juce::AudioBuffer<float>* output)
{
    for (int n = 0; n < numBlocks; ++n)
    {
        const auto samplesPerBeat = options.sampleRate * 60.0 / options.bpm;
        playHead->info.setBpm (options.bpm);
        playHead->info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        playHead->info.setIsPlaying (playing);
        playHead->info.setPpqPosition (startPpq + (double) timelineSample / samplesPerBeat);
        playHead->info.setTimeInSamples (timelineSample);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (channel, i, clip.getSample (channel, (int) ((timelineSample + i) % clip.getNumSamples())));

        processor->processBlock (block, midi);

        if (output != nullptr)
        {
            const auto at = output->getNumSamples();
            output->setSize (output->getNumChannels(), at + block.getNumSamples(), true, false, true);

            for (int channel = 0; channel < output->getNumChannels(); ++channel)
                output->copyFrom (channel, at, block, channel, 0, block.getNumSamples());
        }

        if (playing)
            timelineSample += block.getNumSamples();

        // What a host's message thread would do between two audio callbacks.
        waitUntil ([]
            { return true; },
            0);
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
        for (int i = 0; i < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
#endif
    }
}

bool SessionDriver::playUntil (const std::function<bool()>& done, int timeoutMs, bool playing, juce::AudioBuffer<float>* output)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return done();

        playBlocks (1, playing, output);
        // The host's audio runs in real time; a block's worth of waiting keeps the driver from
        // racing ahead of the threads it waits for.
        juce::Thread::sleep (juce::jmax (1, juce::roundToInt (1000.0 * options.blockSize / options.sampleRate)));
    }

    return true;
}

//==============================================================================
bool SessionDriver::step (const juce::String& title, const StepBody& body)
{
    std::cout << "\n"
              << title << "\n"
              << std::flush;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::StringArray report;
    const auto ok = body (report);
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    for (const auto& line : report)
        std::cout << "    " << line << "\n";

    std::cout << "  " << (ok ? "succeeded" : "FAILED") << " in " << milliseconds (took) << "\n"
              << std::flush;

    if (! ok)
        ++failures;

    return ok;
}

int SessionDriver::run()
{
    std::cout << "Quillora Loop Scout: a session with one plug-in instance against " << options.webBase << "\n";

    const auto all = step ("Open the plug-in on a stereo track (48 kHz, 512-sample blocks)", [this] (auto& r)
                         { return openPlugin (r); })
        && step ("Log in as " + options.email, [this] (auto& r)
            { return logIn (r); })
        && step ("Play a " + juce::String (options.bpm) + " bpm 4/4 clip and capture 4 bars from the next bar line",
            [this] (auto& r)
            { return capture (r); });

    std::cout << "\n"
              << (all && failures == 0 ? "Every step succeeded." : "Some steps FAILED.") << "\n";
    return all && failures == 0 ? 0 : 1;
}

//==============================================================================
bool SessionDriver::openPlugin (juce::StringArray& report)
{
    processor = std::make_unique<QlsProcessor>();

    // The service this session talks to; the instance reads these on every call.
    auto& settings = context().settings();
    settings.setValue ("platformOverride", "dev");
    settings.setEnvironment (QlsSettings::Environment::development);
    settings.setValue ("devApiBase", options.apiBase);
    settings.setValue ("devWebBase", options.webBase);

    processor->setPlayHead (playHead.get());
    processor->setPlayConfigDetails (2, 2, options.sampleRate, options.blockSize);
    processor->prepareToPlay (options.sampleRate, options.blockSize);

    clip = makeTestClip (options.sampleRate, options.bpm, 2, 8.0 * 60.0 / options.bpm * 4.0);
    block.setSize (2, options.blockSize);

    report.add ("\"" + processor->getName() + "\", " + juce::String (processor->getTotalNumInputChannels()) + " in / "
        + juce::String (processor->getTotalNumOutputChannels()) + " out, latency "
        + juce::String (processor->getLatencySamples()) + " samples");
    report.add ("Its log: " + appDataFile ("Quillora.log").getFullPathName());
    return true;
}

bool SessionDriver::logIn (juce::StringArray& report)
{
    auto& session = context().userControl();
    session.beginLoginWithNewCredentials (options.email, options.password, false);

    const auto finished = waitUntil ([&]
        { return session.isLoggedIn() || session.getLoginState() == QlsUserControl::loggedOut; },
        20000);

    if (! finished || ! session.isLoggedIn())
    {
        report.add ("The service refused the login or did not answer.");
        return false;
    }

    const auto user = context().userData().get();
    static const char* subscriptions[] = { "none", "active", "canceled" };
    report.add ("Logged in as " + user.email + ": " + juce::String (user.availablePoints) + " points, subscription "
        + subscriptions[juce::jlimit (0, 2, user.subscription)]);
    return true;
}

bool SessionDriver::capture (juce::StringArray& report)
{
    context().settings().setValue ("barsToMatch", 4);

    // The transport starts half-way through the first bar, so the capture has to wait for the
    // next bar line.
    startPpq = 2.0;
    timelineSample = 0;
    playBlocks (4, true);

    auto& recorder = context().recorder();
    recorder.waitForInput();

    if (recorder.getState() != RecorderState::armed)
    {
        report.add ("The recorder could not be armed.");
        return false;
    }

    const auto started = playUntil ([&]
        { return recorder.getState() == RecorderState::recording; },
        10000);

    if (! started)
    {
        report.add ("The capture never started.");
        return false;
    }

    const auto startPpqOfCapture = processor->getCapture().getCaptureStartPpq();
    report.add ("Armed at beat " + juce::String (startPpq + 4 * options.blockSize / (options.sampleRate * 60.0 / options.bpm), 2)
        + "; the capture started on the bar line at beat " + juce::String (startPpqOfCapture, 2)
        + " (bar " + juce::String (juce::roundToInt (startPpqOfCapture / 4.0) + 1) + ")");

    const auto target = processor->getCapture().getCaptureTarget();
    const auto ended = playUntil ([&]
        { return recorder.getState() != RecorderState::recording && recorder.getState() != RecorderState::stopping; },
        60000);

    if (! ended)
    {
        report.add ("The capture did not end.");
        return false;
    }

    report.add ("Captured " + juce::String (target) + " samples = " + juce::String (target / options.sampleRate, 2) + " s of audio");
    return true;
}
