// Two measurements of the drag-out path.
//
// dragOutFile: from a cached 4-bar loop at 44.1 kHz to a drag-out file ready for the host: the preparation job
// as the pool runs it (the sample store's cache hit, decoding, the stretch from 90 to 120 bpm with
// +2 semitones and the change to 48 kHz in the same pass, writing the WAV under a temporary name
// and renaming it). "rt_percent" is the time taken over the loop's duration.
//
// Beside it, measured once outside the timing: the level of everything but the tone when a 10 kHz
// sine goes through the rate change alone ("rate_change_residual_db": where an interpolator's
// images would show), through the whole path ("full_path_residual_db") and through the same
// stretch without a rate change ("same_rate_residual_db"). The last two are about equal: what the
// whole path adds to a pure high tone is the stretcher's own, not the rate change's.
//
// dragAfterPreview: from the start of a drag to the file handed over, for the same owned loop whose
// preview started playing 2 s earlier (which is when its drag-out file is made ahead). The time
// column is that hand-over ("handover_ms" the same in milliseconds); "served_at_once" is the share
// of drags that found the file ready inside the call.
//
// dragAfterPurchase: the same, for a loop bought 500 ms before the drag, on a whole instance
// against a loopback service: the buy click's purchase, the full-quality file (an 8-bar loop at
// 44.1 kHz, 96 bpm) downloaded only once the sale has gone through, and the host at 120 bpm and
// 48 kHz. "handover_ms" is the drag's wait for its file; "prepared_ms" the time from the buy
// click to the file being ready; "same_as_from_scratch" is 1 when the file handed over holds
// exactly the samples of one made by a drag from scratch with nothing made ahead. Where the time
// goes, each step measured on its own after the drags: "purchase_ms" (the click to the sale's
// answer, inside the drags), "download_ms", "decode_ms", "stretch_ms" and "write_ms". The argument
// is the most parts the stretch runs in at once: 1 is one core, as before the stretch was split;
// 2 this machine's nominal two cores; 4 the default on a machine with four or more.

#include "audio/QlsLoopFileDecoder.h"
#include "audio/QlsRateFoldedStretch.h"
#include "audio/QlsSampleStore.h"
#include "core/QlsFolders.h"
#include "matching/BuyOperation.h"
#include "matching/QlsDragOutFile.h"
#include "matching/QlsSpeculativeDragOut.h"
#include "matching/StretchPoolJob.h"
#include "plugin/QlsContext.h"
#include "plugin/QlsProcessor.h"
#include "plugin/QlsUpdateRequiredDetector.h"
#include "service/QlsMatch.h"
#include "support/AudioMeasure.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestEnvironment.h"
#include "support/TestLogin.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
    constexpr double loopRate = 44100.0;
    constexpr double hostRate = 48000.0;
    constexpr double sourceBpm = 90.0;
    constexpr double targetBpm = 120.0;
    constexpr double semitones = 2.0;

    /** Keeps the job's log lines out of the benchmark's output. */
    struct SilentLogger : juce::Logger
    {
        SilentLogger() { juce::Logger::setCurrentLogger (this); }
        ~SilentLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String&) override {}
    };

    /** Chords and drums, 16 beats at 90 bpm. */
    juce::AudioBuffer<float> makeLoop()
    {
        const auto beat = (int) (loopRate * 60.0 / sourceBpm);
        auto loop = qls::test::makeChord (2, 16 * beat, loopRate, 0.4f);
        const auto drums = qls::test::makeClicks (2, 16 * beat, beat / 2, 2000);

        for (int channel = 0; channel < 2; ++channel)
            loop.addFrom (channel, 0, drums, channel, 0, loop.getNumSamples());

        return loop;
    }

    /** The level of everything but the tone when a 10 kHz sine at inRate is stretched to outRate
        from src to dst bpm and shifted by st semitones. */
    double toneResidual (double inRate, double outRate, double src, double dst, double st)
    {
        const auto tone = qls::test::makeSine (2, (int) inRate * 2, inRate, 10000.0, 0.5f);
        const std::function<bool()> never = []
        { return false; };
        const auto result = stretchBufferToRate (tone, inRate, outRate, src, dst, st, never, StretchQuality::dragOut);
        const auto expected = 10000.0 * std::pow (2.0, st / 12.0);
        const auto length = (int) outRate / 2;
        return qls::test::toneResidualDecibels (*result, 0, outRate, expected, (result->getNumSamples() - length) / 2, length);
    }

    void dragOutFile (benchmark::State& state)
    {
        const qls::test::TempHome home;
        const SilentLogger silent;

        // The loop as the sample store keeps a file the user owns.
        const auto loop = makeLoop();
        const auto cached = documentFolder ("cache").getChildFile ("sourceAudio/hq/BENCH.wav");
        cached.getParentDirectory().createDirectory();
        QlsDragOutFile::write (cached, loop, loopRate, sourceBpm);

        StretchPoolJob::Params params;
        params.loopId = "BENCH";
        params.audioUrl = "http://127.0.0.1:9/never-fetched";
        params.targetFile = documentFolder ("draggedFiles").getChildFile ("Bench_120_200.wav").getFullPathName();
        params.sourceBpm = sourceBpm;
        params.semitones = semitones;
        params.targetBpm = targetBpm;
        params.targetRate = hostRate;

        const auto loopSeconds = loop.getNumSamples() / loopRate;
        double seconds = 0.0;

        for (auto _ : state)
        {
            juce::File (params.targetFile).deleteFile();
            StretchPoolJob job (params);

            const auto started = std::chrono::steady_clock::now();
            job.runJob();
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            if (juce::File (params.targetFile).getSize() == 0)
                state.SkipWithError ("no drag-out file was written");
        }

        state.counters["rt_percent"] = 100.0 * seconds / ((double) state.iterations() * loopSeconds);
        state.counters["rate_change_residual_db"] = toneResidual (loopRate, hostRate, sourceBpm, sourceBpm, 0.0);
        state.counters["full_path_residual_db"] = toneResidual (loopRate, hostRate, sourceBpm, targetBpm, semitones);
        state.counters["same_rate_residual_db"] = toneResidual (loopRate, loopRate, sourceBpm, targetBpm, semitones);
    }

    void dragAfterPreview (benchmark::State& state)
    {
        const qls::test::TempHome home;
        const SilentLogger silent;

        // The preview has put the owned loop in the sample store.
        const auto cached = documentFolder ("cache").getChildFile ("sourceAudio/hq/BENCH.wav");
        cached.getParentDirectory().createDirectory();
        QlsDragOutFile::write (cached, makeLoop(), loopRate, sourceBpm);

        QlsMatch match;
        match.loopId = "BENCH";
        match.trackTitle = "Bench.wav";
        match.bpm = sourceBpm;
        match.owned = true;
        match.currentShift = semitones;
        match.audioUrl = "http://127.0.0.1:9/never-fetched";

        QuilloraUserData user;
        user.isGuest = false;
        user.subscription = QuilloraUserData::active;
        const int list = 0;

        QlsAsync pool;
        auto dragOut = std::make_unique<QlsSpeculativeDragOut> (pool, []
            { return QlsSpeculativeDragOut::Host { documentFolder ("draggedFiles"), targetBpm, hostRate, true }; });

        double total = 0.0;
        int atOnce = 0;

        for (auto _ : state)
        {
            documentFolder ("draggedFiles").getChildFile ("BENCH").deleteRecursively();

            // The preview plays: the results list asks for the file ahead; the user listens 2 s.
            dragOut->prepareAhead (match, user, &list);
            qls::test::runMessageLoopUntil ([]
                { return false; },
                2000);

            bool handed = false;
            std::chrono::steady_clock::time_point handedAt;
            const auto started = std::chrono::steady_clock::now();
            const auto ticket = dragOut->prepareForDrag (match, targetBpm, [&] (const juce::File&, bool ok)
                {
                    handed = ok;
                    handedAt = std::chrono::steady_clock::now(); });

            if (! handed)
                qls::test::runMessageLoopUntil ([&]
                    { return handed; },
                    30000);

            if (! handed)
            {
                state.SkipWithError ("the drag never got its file");
                break;
            }

            const auto seconds = std::chrono::duration<double> (handedAt - started).count();
            state.SetIterationTime (seconds);
            total += seconds;
            atOnce += ticket == 0 ? 1 : 0;
        }

        state.counters["handover_ms"] = 1000.0 * total / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
        state.counters["served_at_once"] = (double) atOnce / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());

        dragOut.reset();
        pool.shutdown();
        qls::test::drainMessageLoop();
    }
}

namespace
{
    /** The samples of a WAV file, for comparing two drag-out files. */
    std::unique_ptr<juce::AudioBuffer<float>> readWav (const juce::File& file)
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
            return nullptr;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

        if (reader == nullptr)
            return nullptr;

        auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
        return buffer;
    }

    bool sameSamples (const juce::AudioBuffer<float>* a, const juce::AudioBuffer<float>* b)
    {
        if (a == nullptr || b == nullptr || a->getNumChannels() != b->getNumChannels() || a->getNumSamples() != b->getNumSamples())
            return false;

        for (int channel = 0; channel < a->getNumChannels(); ++channel)
            if (std::memcmp (a->getReadPointer (channel), b->getReadPointer (channel), sizeof (float) * (size_t) a->getNumSamples()) != 0)
                return false;

        return true;
    }

    void dragAfterPurchase (benchmark::State& state)
    {
        const qls::test::TempHome home;
        const SilentLogger silent;
        // The argument: the most parts the stretch runs in at once (the cores it may use).
        qls::stretch_detail::setMaxParallelParts ((int) state.range (0));
        constexpr double purchaseBpm = 96.0;
        constexpr double hostBpm = 120.0;
        constexpr double delayMs = 500.0;

        // The full-quality file the sale unlocks: 8 bars of chords and drums.
        const auto beat = (int) (loopRate * 60.0 / purchaseBpm);
        auto loop = qls::test::makeChord (2, 32 * beat, loopRate, 0.4f);
        const auto drums = qls::test::makeClicks (2, 32 * beat, beat / 2, 2000);
        for (int channel = 0; channel < 2; ++channel)
            loop.addFrom (channel, 0, drums, channel, 0, loop.getNumSamples());

        const auto master = juce::File::createTempFile (".wav");
        QlsDragOutFile::write (master, loop, loopRate, purchaseBpm);
        juce::MemoryBlock bytes;
        master.loadFileAsData (bytes);
        master.deleteFile();

        qls::test::LoopbackServer server;
        qls::test::ScriptedReply full;
        full.body.assign ((const char*) bytes.getData(), bytes.getSize());
        full.contentType = "audio/wav";
        server.on ("GET", "/full/BUY1.wav", full);
        server.on ("POST", "/api/v5/purchase", qls::test::ScriptedReply::json (R"({"data":{"newAudioUrl":")" + server.baseUrl().toStdString() + R"(full/BUY1.wav"}})"));
        server.onAnyOther (qls::test::ScriptedReply::json ("{}"));

        // A subscriber's instance whose host plays at 120 bpm, 48 kHz.
        auto processor = std::make_unique<QlsProcessor>();
        auto& context = processor->getContext();
        context.updateDetector().shutDown();
        auto& settings = context.settings();
        settings.setEnvironment (QlsSettings::Environment::development);
        settings.setValue ("devApiBase", server.baseUrl() + "api/");
        settings.setValue ("devWebBase", server.baseUrl());

        qls::test::ScriptedPlayHead head;
        head.set (hostBpm, 0.0, true);
        processor->setPlayHead (&head);
        processor->prepareToPlay (hostRate, 512);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        processor->processBlock (block, midi);

        auto data = std::make_shared<QlsMatchData>();
        data->matches.push_back (std::make_unique<QlsMatch>());
        auto& match = *data->matches.front();

        double handedTotal = 0.0, preparedTotal = 0.0, purchaseTotal = 0.0;
        int atOnce = 0, same = 1;

        for (auto _ : state)
        {
            // Not yet bought: neither the full-quality file nor a drag-out file is there.
            qls::test::completeTestLogin (context.userControl());
            match.loopId = "BUY1";
            match.trackTitle = "Bought.wav";
            match.bpm = purchaseBpm;
            match.points = 1;
            match.owned = false;
            match.purchasePending = false;
            match.audioUrl = server.baseUrl() + "preview/BUY1.ogg";
            sampleStoreFile ("BUY1", true).deleteFile();
            documentFolder ("draggedFiles").deleteRecursively();

            // The buy click; the row's completion has the file made ahead once the sale is through.
            bool bought = false;
            const auto clicked = std::chrono::steady_clock::now();
            BuyOperation::start (
                context, match.loopId, match.points, [&] (bool ok, const juce::String&)
                {
                    bought = ok;
                    purchaseTotal += std::chrono::duration<double> (std::chrono::steady_clock::now() - clicked).count();
                    if (ok)
                        context.dragOutFiles().prepareAhead (match, context.userData().get(), data.get()); },
                data);

            qls::test::runMessageLoopUntil ([&]
                { return std::chrono::steady_clock::now() - clicked >= std::chrono::duration<double, std::milli> (delayMs); },
                (int) delayMs + 1000);

            if (! bought)
            {
                state.SkipWithError ("the purchase did not go through within 500 ms");
                break;
            }

            // The drag, 500 ms after the click.
            bool handed = false;
            juce::File handedFile;
            std::chrono::steady_clock::time_point handedAt;
            const auto started = std::chrono::steady_clock::now();
            const auto ticket = context.dragOutFiles().prepareForDrag (match, hostBpm, [&] (const juce::File& file, bool ok)
                {
                    handed = ok;
                    handedFile = file;
                    handedAt = std::chrono::steady_clock::now(); });

            if (! handed)
                qls::test::runMessageLoopUntil ([&]
                    { return handed; },
                    30000);

            if (! handed)
            {
                state.SkipWithError ("the drag never got its file");
                break;
            }

            const auto seconds = std::chrono::duration<double> (handedAt - started).count();
            state.SetIterationTime (seconds);
            handedTotal += seconds;
            preparedTotal += std::chrono::duration<double> (handedAt - clicked).count();
            atOnce += ticket == 0 ? 1 : 0;

            // The same drag with nothing made ahead: the file must hold the same samples.
            const auto aheadSamples = readWav (handedFile);
            documentFolder ("draggedFiles").deleteRecursively();
            bool again = false;
            juce::File scratchFile;
            context.dragOutFiles().prepareForDrag (match, hostBpm, [&] (const juce::File& file, bool ok)
                {
                    again = ok;
                    scratchFile = file; });
            qls::test::runMessageLoopUntil ([&]
                { return again; },
                30000);
            same = same != 0 && again && sameSamples (aheadSamples.get(), readWav (scratchFile).get()) ? 1 : 0;
        }

        const auto iterations = (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
        state.counters["purchase_ms"] = 1000.0 * purchaseTotal / iterations;

        // The preparation's steps one by one, as the job takes them, for the bought loop.
        {
            const auto timed = [] (const std::function<void()>& step)
            {
                const auto started = std::chrono::steady_clock::now();
                step();
                return 1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            };
            const std::function<bool()> never = []
            { return false; };
            sampleStoreFile ("BUY1", true).deleteFile();
            juce::File source;
            QlsLoopFileDecoder::Decoded decoded;
            std::unique_ptr<juce::AudioBuffer<float>> stretched;
            state.counters["download_ms"] = timed ([&]
                { source = fetchSampleFile ("BUY1", true, server.baseUrl() + "full/BUY1.wav"); });
            state.counters["decode_ms"] = timed ([&]
                { decoded = QlsLoopFileDecoder::decode (source, never); });
            if (decoded.buffer != nullptr)
            {
                state.counters["stretch_ms"] = timed ([&]
                    { stretched = stretchBufferToRate (*decoded.buffer, decoded.sampleRate, hostRate, purchaseBpm, hostBpm, 0.0, never, StretchQuality::dragOut); });
                const auto target = juce::File::createTempFile (".wav");
                if (stretched != nullptr)
                    state.counters["write_ms"] = timed ([&]
                        { QlsDragOutFile::write (target, *stretched, hostRate, hostBpm); });
                target.deleteFile();
            }
        }

        state.counters["handover_ms"] = 1000.0 * handedTotal / iterations;
        state.counters["prepared_ms"] = 1000.0 * preparedTotal / iterations;
        state.counters["served_at_once"] = (double) atOnce / iterations;
        state.counters["same_as_from_scratch"] = same;

        processor->setPlayHead (nullptr);
        processor.reset();
        qls::test::drainMessageLoop();
        qls::stretch_detail::setMaxParallelParts (4);
    }
}

BENCHMARK (dragOutFile)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (dragAfterPreview)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (dragAfterPurchase)->Arg (1)->Arg (2)->Arg (4)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
