/*
 * Drives one plug-in instance through a whole user session against a running service and prints a
 * report, with the driver standing in for the host. run() chains the steps: opening, login,
 * capture and matching must succeed in that order before the buying, preview, drag-out and page
 * steps are tried. Each step changes the plug-in's state through its context, then polls until a
 * condition holds or a timeout passes. Most polling goes through playUntil, which feeds the
 * looping test clip through the processor block by block, so the transport, the message loop and
 * the plug-in's threads advance together. The results and boughtLoopId carry over from one step to
 * the next.
 */
#include "SessionDriver.h"

#include "TestClip.h"
#include "core/QlsFolders.h"
#include "matching/BuyOperation.h"
#include "matching/QlsDragPrep.h"
#include "plugin/QlsContext.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

//==============================================================================
/** The host's transport: playing from `startPpq` on, at the session's tempo, in 4/4. */
struct SessionDriver::PlayHead : public juce::AudioPlayHead
{
    // playBlocks rewrites `info` before every processBlock call, so the plug-in sees the position
    // of the block's first sample.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

namespace
{
    juce::String milliseconds (double ms) { return juce::String (juce::roundToInt (ms)) + " ms"; }
}

// Creates the play head only. The processor stays null until openPlugin, so the steps that use it
// must come after that one.
SessionDriver::SessionDriver (Options o)
    : options (std::move (o)),
      playHead (std::make_unique<PlayHead>())
{
}

// Destroys the processor in the body, before the members go, because it holds a bare pointer to
// the play head that this object owns. The null check covers a driver whose run() was never
// called.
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
    // Runs the message loop without playing audio, for waits that depend on messages and the
    // network rather than on the transport.
    return qls::test::runMessageLoopUntil (done, timeoutMs);
}

// Plays the clip through the processor as fast as it will go, with no sleep between blocks. The
// clip must be loaded first, since its length is the divisor of the wrap-around. If `output` is
// given, what the plug-in produced is appended to it.
void SessionDriver::playBlocks (int numBlocks, bool playing, juce::AudioBuffer<float>* output)
{
    for (int n = 0; n < numBlocks; ++n)
    {
        // At 48000 Hz and 120 bpm a beat is 48000 * 60 / 120 = 24000 samples, so with startPpq at
        // 2.0 and timelineSample at 12000 the position is beat 2.5.
        const auto samplesPerBeat = options.sampleRate * 60.0 / options.bpm;
        playHead->info.setBpm (options.bpm);
        playHead->info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        playHead->info.setIsPlaying (playing);
        playHead->info.setPpqPosition (startPpq + (double) timelineSample / samplesPerBeat);
        playHead->info.setTimeInSamples (timelineSample);

        // The block still holds the previous output, as processBlock works in place, so it is
        // refilled each time. The modulo makes the clip loop for as long as the transport runs.
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (channel, i, clip.getSample (channel, (int) ((timelineSample + i) % clip.getNumSamples())));

        // Keeps the dry input, which processBlock is about to overwrite, for the comparison below.
        blockInput.makeCopyOf (block, true);
        processor->processBlock (block, midi);
        lastBlockDifference = 0.0f;

        // Leaves the largest sample difference between output and input of this block alone. Zero
        // means that the plug-in passed the audio through unchanged; preview() uses this to tell
        // when its sound has been mixed in.
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                lastBlockDifference = juce::jmax (lastBlockDifference, std::abs (block.getSample (channel, i) - blockInput.getSample (channel, i)));

        if (output != nullptr)
        {
            // The old length has to be read before the buffer grows, as it is where the new block
            // goes. The setSize flags keep the audio gathered so far.
            const auto at = output->getNumSamples();
            output->setSize (output->getNumChannels(), at + block.getNumSamples(), true, false, true);

            // The loop follows the channels of `output`, so that buffer must not have more of them
            // than `block`, which openPlugin sets to two.
            for (int channel = 0; channel < output->getNumChannels(); ++channel)
                output->copyFrom (channel, at, block, channel, 0, block.getNumSamples());
        }

        // With the transport stopped the position stands still, and the next block feeds the same
        // stretch of the clip again.
        if (playing)
            timelineSample += block.getNumSamples();

        // What a host's message thread would do between two audio callbacks.
        qls::test::drainMessageLoop();
    }
}

// Tests the condition before each block, so one that already holds plays nothing. The sleep
// between blocks is about one block long: 512 samples at 48000 Hz make 10.67 ms, rounded to 11.
bool SessionDriver::playUntil (const std::function<bool()>& done, int timeoutMs, bool playing, juce::AudioBuffer<float>* output)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        // Past the deadline the condition gets one last look, so a result that arrived during the
        // final block still counts.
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
    // Flushed before the body starts, so that the title is on screen while a long step is still
    // waiting. The body's report lines come out together once it has returned.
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

    // run() ignores the results of several later steps, and this count is how their failure still
    // reaches the exit code.
    if (! ok)
        ++failures;

    return ok;
}

// Returns the process's exit code: 0 when the first four steps and every later step that ran
// succeeded, otherwise 1.
int SessionDriver::run()
{
    std::cout << "Quillora Loop Scout: a session with one plug-in instance against " << options.webBase << "\n";

    // The && chain stops at the first failure, so a refused login, for example, means that nothing
    // is captured or matched.
    const auto all = step ("Open the plug-in on a stereo track (48 kHz, 512-sample blocks)", [this] (auto& r)
                         { return openPlugin (r); })
        && step ("Log in as " + options.email, [this] (auto& r)
            { return logIn (r); })
        && step ("Play a " + juce::String (options.bpm) + " bpm 4/4 clip and capture 4 bars from the next bar line",
            [this] (auto& r)
            { return capture (r); })
        && step ("Match the capture in harmony mode", [this] (auto& r)
            { return match (r); });

    // The later steps each stand on their own once there are results.
    if (all)
    {
        // Preview and drag-out look up the bought loop in the current results, so they depend on
        // this step and come before the rhythm mode step, which asks for new results.
        const auto bought = step ("Buy a matching loop with points", [this] (auto& r)
            { return buy (r); });

        if (bought)
            step ("Preview the bought loop in the host, in time with its bars", [this] (auto& r)
                { return preview (r); });

        if (bought)
            step ("Prepare the bought loop's drag-out WAV at the host's tempo", [this] (auto& r)
                { return prepareDragOut (r); });

        step ("Switch to rhythm mode and re-send the capture", [this] (auto& r)
            { return resendInRhythmMode (r); });
        step ("Load the favourites and drag-out history pages", [this] (auto& r)
            { return loadPages (r); });
    }

    // Stands outside the `all` block so that the log is also examined after a session that broke
    // off early. It needs the processor, which exists by then because openPlugin has run.
    step ("Check the plug-in's log for passwords and tokens", [this] (auto& r)
        { return checkLogForSecrets (r); });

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

    // The processor keeps this pointer without owning it. It is set before any block is processed,
    // so the first processBlock already finds a position.
    processor->setPlayHead (playHead.get());
    // The channel layout, rate and block size are set before prepareToPlay, so that the plug-in
    // prepares for the two channels that playBlocks will feed it.
    processor->setPlayConfigDetails (2, 2, options.sampleRate, options.blockSize);
    processor->prepareToPlay (options.sampleRate, options.blockSize);

    // The last argument is the length of eight 4/4 bars in seconds: 8 * 60 / 120 * 4 = 16 s at 120
    // bpm. Whole bars keep the beat regular where playBlocks wraps round.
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

    // Waits for either outcome, so a refusal ends the step without using up the 20 seconds. This
    // relies on the login state having left loggedOut by the time the call above returns.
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
    // The clamp keeps the index inside the three names: a subscription value of 5 would print as
    // "canceled".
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
    // Beat positions are counted from startPpq, so both are set together to place the transport at
    // beat 2.
    timelineSample = 0;
    // Lets the plug-in see a running transport before it is armed. Four blocks of 512 samples at
    // 48000 Hz and 120 bpm are 2048 / 24000 = 0.09 beats, so arming is reported at beat 2.09.
    playBlocks (4, true);

    auto& recorder = context().recorder();
    recorder.waitForInput();

    // The state is read straight after the request, with no waiting: arming has to have happened
    // by the time waitForInput returns.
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

    // Beats count from 0 and bars from 1, so a capture that starts at beat 4 is reported as bar 4
    // / 4 + 1 = 2.
    const auto startPpqOfCapture = processor->getCapture().getCaptureStartPpq();
    report.add ("Armed at beat " + juce::String (startPpq + 4 * options.blockSize / (options.sampleRate * 60.0 / options.bpm), 2)
        + "; the capture started on the bar line at beat " + juce::String (startPpqOfCapture, 2)
        + " (bar " + juce::String (juce::roundToInt (startPpqOfCapture / 4.0) + 1) + ")");

    const auto target = processor->getCapture().getCaptureTarget();
    // The capture counts as over only once the recorder has left both recording and stopping.
    // Audio keeps flowing meanwhile, since the recorder is fed by the blocks played here.
    const auto ended = playUntil ([&]
        { return recorder.getState() != RecorderState::recording && recorder.getState() != RecorderState::stopping; },
        60000);

    if (! ended)
    {
        report.add ("The capture did not end.");
        return false;
    }

    // Wall-clock time, read again by match() to report how long the results took to come.
    captureEndedMs = juce::Time::currentTimeMillis();
    report.add ("Captured " + juce::String (target) + " samples = " + juce::String (target / options.sampleRate, 2) + " s of audio");
    return true;
}

//==============================================================================
namespace
{
    // Formats a match as one row of a table. Padding sets a minimum width only, so a title longer
    // than 28 characters pushes the rest of its row to the right.
    juce::String describe (const QlsMatch& m)
    {
        const auto shift = juce::roundToInt (m.currentShift);
        // A plus sign is added to upward shifts only, as negative numbers bring their own: +3, -2,
        // 0. An owned loop shows "owned" in place of its price.
        return m.trackTitle.paddedRight (' ', 28) + juce::String (m.bpm, 1).paddedLeft (' ', 7) + " bpm  " + m.key.paddedRight (' ', 10)
            + "shift " + (shift > 0 ? "+" : "") + juce::String (shift) + "  distance " + juce::String (m.distance, 3) + "  "
            + (m.owned ? juce::String ("owned") : juce::String (m.points) + (m.points == 1 ? " point" : " points"));
    }
}

// Shared by the harmony and rhythm steps. It returns at once if the matcher already has results,
// so a caller that wants new ones needs the matcher to have left resultsReady first. `listed`
// limits the rows printed, not the count reported.
bool SessionDriver::waitForResults (juce::StringArray& report, int listed)
{
    auto& matcher = context().matcher();
    const auto done = playUntil ([&]
        { return matcher.getState() == MatchState::resultsReady || matcher.getState() == MatchState::failed; },
        120000);

    // Tells a timeout from a failed match: `done` is also true when the matcher gave up, and then
    // its own message is reported.
    if (! done || matcher.getState() != MatchState::resultsReady)
    {
        report.add (done ? "The match failed: " + matcher.getErrorMessage() : "No answer within two minutes.");
        return false;
    }

    const auto data = matcher.getCurrentData();

    // Missing and empty results both fail the step, so run() goes on to buy() only after at least
    // one match has been seen.
    if (data == nullptr || data->matches.empty())
    {
        report.add ("The service found no matches.");
        return false;
    }

    report.add ("The service heard the capture in " + (data->keyName.isEmpty() ? juce::String ("no key") : data->keyName) + " and sent "
        + juce::String ((int) data->matches.size()) + " matches:");

    for (size_t i = 0; i < data->matches.size() && (int) i < listed; ++i)
        report.add (juce::String ((int) i + 1).paddedLeft (' ', 3) + ". " + describe (*data->matches[i]));

    return true;
}

bool SessionDriver::match (juce::StringArray& report)
{
    // Changes one field of the current choices and stores the whole set again, which leaves the
    // user's other filters as they were.
    auto choices = context().filterHolder().getChoices();
    choices.matchMode = (int) MatchMode::harmony;
    context().filterHolder().setChoices (choices);

    // The recorder hands the finished capture to the matcher on its next timer tick.
    const auto ok = waitForResults (report, 20);

    if (ok && captureEndedMs > 0)
        report.add ("From the end of the capture to the matches: "
            + milliseconds ((double) (juce::Time::currentTimeMillis() - captureEndedMs)));

    return ok;
}

// Finds the loop chosen by buy() in the matcher's current results by its id. The pointer is
// borrowed from those results, not owned by the caller, and is null when no match there has that
// id.
const QlsMatch* SessionDriver::boughtMatch() const
{
    if (const auto data = processor->getContext().matcher().getCurrentData())
        for (const auto& m : data->matches)
            if (m->loopId == boughtLoopId)
                return m.get();

    return nullptr;
}

bool SessionDriver::buy (juce::StringArray& report)
{
    const auto data = context().matcher().getCurrentData();
    const auto before = context().userData().get().availablePoints;
    const QlsMatch* choice = nullptr;

    // Takes the first affordable match in the service's order. With 10 points, an owned loop, one
    // at 25 points and one at 5, the third is chosen; loops priced at 0 are passed over.
    for (const auto& m : data->matches)
        if (! m->owned && m->points > 0 && m->points <= before)
        {
            choice = m.get();
            break;
        }

    if (choice == nullptr)
    {
        report.add ("No match is for sale within " + juce::String (before) + " points.");
        return false;
    }

    // The id is kept for the later steps, and title and price are copied for the report, so
    // `choice` is not needed once the purchase is under way.
    boughtLoopId = choice->loopId;
    const auto title = choice->trackTitle;
    const auto price = choice->points;
    bool finished = false, succeeded = false;
    juce::String message;

    auto handle = BuyOperation::start (context(), boughtLoopId, price, [&] (bool success, const juce::String& text)
        {
            finished = true;
            succeeded = success;
            message = text; });

    if (! playUntil ([&]
            { return finished; },
            30000)
        || ! succeeded)
    {
        // After a timeout the callback has not run, so the message is empty here.
        report.add ("The purchase of \"" + title + "\" failed: " + message);
        return false;
    }

    // The user's record is fetched again after a sale; give it a moment to arrive.
    playUntil ([&]
        { return context().userData().get().availablePoints != before; },
        5000);
    // Looked up afresh after the sale, because the step's success rests on the owned flag in the
    // current results. A points balance that did not change in time is only reported.
    const auto* bought = boughtMatch();

    report.add ("Bought \"" + title + "\" for " + juce::String (price) + " points; points " + juce::String (before) + " -> "
        + juce::String (context().userData().get().availablePoints));
    report.add (bought != nullptr && bought->owned ? "The match is now marked owned, with its full-quality audio address."
                                                   : "The match is NOT marked owned.");
    return bought != nullptr && bought->owned;
}

bool SessionDriver::prepareDragOut (juce::StringArray& report)
{
    const auto* bought = boughtMatch();

    if (bought == nullptr || ! QlsDragPrep::mayDragOut (context(), *bought))
    {
        report.add ("The bought loop may not be dragged out.");
        return false;
    }

    bool finished = false, succeeded = false;
    juce::File file;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    double tookMs = 0;

    // The time is taken inside the callback, so the figure leaves out the delay until playUntil
    // next tests `finished`.
    auto handle = QlsDragPrep::startAsyncStretch (context(), *bought, options.bpm, [&] (const juce::File& made, bool ok)
        {
            finished = true;
            succeeded = ok;
            file = made;
            tookMs = juce::Time::getMillisecondCounterHiRes() - started; });

    if (! playUntil ([&]
            { return finished; },
            120000)
        || ! succeeded || ! file.existsAsFile())
    {
        report.add ("The drag-out file was not made.");
        return false;
    }

    juce::WavAudioFormat wav;
    // The reader takes over the released stream and deletes it, hence release() and the `true`.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        report.add ("The drag-out file is not a readable WAV: " + file.getFullPathName());
        return false;
    }

    const auto copy = options.outFolder.getChildFile (file.getFileName());
    file.copyFileTo (copy);
    // Length in seconds times beats per second, divided by four: 384000 samples at 48000 Hz are 8
    // s, which at 120 bpm is 16 beats or 4.00 bars. A loop stretched correctly gives a figure
    // close to a whole number.
    const auto bars = (double) reader->lengthInSamples / reader->sampleRate * options.bpm / 60.0 / 4.0;

    report.add ("From the drag's start to the file ready: " + milliseconds (tookMs));
    report.add (file.getFileName() + ": " + juce::String (reader->sampleRate, 0) + " Hz, " + juce::String (bars, 2) + " bars at "
        + juce::String (options.bpm, 0) + " bpm, tempo in the file " + reader->metadataValues.getValue ("acid tempo", "none")
        + ", transposed " + juce::String (QlsDragPrep::semitonesFor (*bought), 0) + " semitones");
    report.add ("Copied to " + copy.getFullPathName());

    // The host took the file: the drag is recorded with the service, as the row does when the
    // host's drag starts.
    const auto record = QlsDragPrep::recordDragOut (context().async(), context().api(), bought->loopId, bought->matchHistoryId,
        options.bpm, bought->currentShift);

    // The request counts as finished when the async holder lets go of it; the service's answer is
    // not examined here.
    if (! waitUntil ([&]
            { return ! context().async().holds (record); },
            20000))
    {
        report.add ("The drag-out record was not sent.");
        return false;
    }

    return true;
}

bool SessionDriver::resendInRhythmMode (juce::StringArray& report)
{
    auto choices = context().filterHolder().getChoices();
    choices.matchMode = (int) MatchMode::rhythm;
    context().filterHolder().setChoices (choices);
    // Uses the capture already made, so no new recording is needed. The mode has to be stored
    // before this call for the new match to use it.
    context().matcher().resendMatch();
    return waitForResults (report, 5);
}

bool SessionDriver::loadPages (juce::StringArray& report)
{
    // Mark one result a favourite first, as its row's heart button does.
    const auto data = context().matcher().getCurrentData();

    if (data != nullptr && ! data->matches.empty())
    {
        const auto loopId = data->matches.front()->loopId;
        const auto shift = juce::roundToInt (data->matches.front()->currentShift);
        std::atomic<bool> sent { false };
        // The request runs on its own thread while this one keeps the message loop going. The flag
        // is atomic because it is set there and polled here, and the wait comes before the pages
        // are loaded so that the new favourite can be among them.
        juce::Thread::launch ([this, loopId, shift, &sent]
            {
                processor->getContext().api().addFavourite (processor->getContext().userControl().getAccessToken(), loopId, shift);
                sent = true; });
        waitUntil ([&]
            { return sent.load(); },
            20000);
    }

    auto& favourites = context().favourites();
    auto& history = context().dragHistory();
    favourites.loadPage (1);
    history.loadPage (1, {});

    const auto loaded = playUntil ([&]
        { return ! favourites.isLoading() && ! history.isLoading(); },
        30000);
    // Loading also ends when a request fails, so isLoaded is checked separately for both lists.
    bool ok = loaded && favourites.isLoaded() && history.isLoaded();

    // Both lists are handled through their common base class. A list without a page fails the
    // step, but the loop goes on so that the other one is still reported.
    for (auto* list : { static_cast<QlsPagedList*> (&favourites), static_cast<QlsPagedList*> (&history) })
    {
        const auto page = list->getPage();
        const auto name = list == &favourites ? juce::String ("Favourites") : juce::String ("Drag-out history");

        if (page == nullptr)
        {
            report.add (name + ": not loaded");
            ok = false;
            continue;
        }

        report.add (name + ": " + juce::String ((int) page->matches.size()) + " of " + juce::String (page->total) + " entries");

        for (size_t i = 0; i < page->matches.size() && i < 3; ++i)
            report.add ("    " + describe (*page->matches[i]));
    }

    return ok;
}

bool SessionDriver::checkLogForSecrets (juce::StringArray& report)
{
    const auto logFile = appDataFile ("Quillora.log");
    const auto log = logFile.loadFileAsString();
    juce::StringArray found;

    // An empty string is found in any text, so an empty password must not be searched for. The
    // refresh token below has the same guard.
    if (options.password.isNotEmpty() && log.contains (options.password))
        found.add ("the password");

    bool parsed = false;
    const auto refresh = QlsCredentialCache::parseFile (appDataFile ("quillora.usr").loadFileAsString(), parsed).refreshToken;

    if (refresh.isNotEmpty() && log.contains (refresh))
        found.add ("the refresh token");

    // Keeps what follows the last space of the header, so "Bearer abc" gives "abc". The length
    // test keeps an empty or very short value from matching by chance.
    const auto access = context().userControl().getAccessToken().tokenHeader.fromLastOccurrenceOf (" ", false, false);

    if (access.length() > 8 && log.contains (access))
        found.add ("the access token");

    report.add (logFile.getFullPathName() + ": " + juce::String (log.length()) + " characters");

    // Names the kind of secret found but never its value, which would otherwise end up in the
    // console output too.
    if (! found.isEmpty())
        report.add ("The log holds " + found.joinIntoString (", ") + ".");

    return found.isEmpty();
}

bool SessionDriver::preview (juce::StringArray& report)
{
    const auto* bought = boughtMatch();

    if (bought == nullptr)
        return false;

    auto& playback = context().playback();
    // -1 means that no state has been reported yet. The value is atomic so that the callback may
    // set it from another thread.
    std::atomic<int> rowState { -1 };
    const auto clicked = juce::Time::getMillisecondCounterHiRes();
    double soundAfterMs = -1.0;

    // What the row's play button does.
    playback.requestPreview (
        bought->loopId, bought->audioUrl, bought->bpm, bought->owned, bought->currentShift,
        [&rowState] (qls::UiPlayState s)
        { rowState = (int) s; },
        [] (float) {});

    juce::AudioBuffer<float> render (2, 0);
    // The clip is in the output all the time, so loudness would say nothing; the preview shows up
    // as a difference between output and input. The threshold of 0.0001 is -80 dB relative to full
    // scale. The first moment is kept, and the blocks played while waiting go into `render`.
    const auto sounding = playUntil ([&]
        {
            if (soundAfterMs < 0.0 && lastBlockDifference > 1.0e-4f)
                soundAfterMs = juce::Time::getMillisecondCounterHiRes() - clicked;

            return soundAfterMs >= 0.0; },
        30000, true, &render);

    if (! sounding)
    {
        report.add ("No preview was heard within 30 s (row state " + juce::String (rowState.load()) + ").");
        return false;
    }

    // Four more bars of the host's output with the preview mixed in.
    const auto samplesPerBar = options.sampleRate * 60.0 / options.bpm * 4.0;
    // Rounded up to whole blocks: at 48000 Hz and 120 bpm four bars are 4 * 96000 = 384000
    // samples, or 750 blocks of 512.
    const auto barBlocks = (int) std::ceil (samplesPerBar * 4.0 / options.blockSize);
    // Still the start of the block in which the preview was first heard. It must be read before
    // playBlocks moves the play head on.
    const auto previewPpq = playHead->info.getPpqPosition().orFallback (0.0);
    playBlocks (barBlocks, true, &render);
    // The eight blocks after the stop put the way the preview ends into the render as well.
    playback.stopPreview();
    playBlocks (8, true, &render);

    const auto file = options.outFolder.getChildFile ("preview-render.wav");
    // An output stream opened on an existing file appends to it, so the render of an earlier run
    // has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), options.sampleRate, 2, 24, {}, 0));

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (render, 0, render.getNumSamples()))
    {
        report.add ("Could not write " + file.getFullPathName());
        return false;
    }

    report.add ("From the play click to sound in the host's output: " + milliseconds (soundAfterMs));
    report.add ("\"" + bought->trackTitle + "\" (" + juce::String (bought->bpm, 1) + " bpm) plays at the host's " + juce::String (options.bpm, 0)
        + " bpm, shifted " + juce::String (juce::roundToInt (bought->currentShift)) + " semitones, looping on the host's bar lines; heard from beat "
        + juce::String (previewPpq, 2));
    report.add ("The host's output, clip and preview together: " + file.getFullPathName() + " ("
        + juce::String (render.getNumSamples() / options.sampleRate, 1) + " s)");
    // The preview was stopped above, and its row may have reported that already or still show
    // playing, so both states count as success. Any other state, including the initial -1, fails
    // the step.
    return rowState.load() == (int) qls::UiPlayState::playing || rowState.load() == (int) qls::UiPlayState::stopped;
}
