// One match request against the default library (240 loops), over loopback to a
// real service: an 8-bar capture at 120 bpm (16 s) once from one client and with four
// clients at the same time, and a 4-bar one (8 s, the plug-in's shortest upload); and a
// 4-bar groove (drums mode, ranked by rhythm and feel).

#include "library/LibraryPlan.h"
#include "support/Captures.h"
#include "support/GrooveSet.h"

#include "audio/OggVorbisCodec.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace qsv;
using namespace qsv::test;

namespace
{
    // Built once and then only read, so the four threads of the last benchmark can use it without
    // a lock.
    struct Shared
    {
        std::unique_ptr<RunningService> service;
        std::string token;
        std::string capture, shortCapture, groove;
        double captureSeconds = 0;
    };

    // The first caller builds everything while any other thread waits in call_once, so nobody sees
    // a half-filled Shared.
    Shared& shared()
    {
        static std::once_flag once;
        static Shared s;
        std::call_once (once, []
            {
        s.service = std::make_unique<RunningService> (RunningService::testConfig (240));
        // The token comes from the running service, which therefore has to exist first.
        s.token = s.service->tokenFor ("subscriber@quillora.local");
        LoopRecipe recipe = LibraryPlan::make (1).front(); // a keys loop
        recipe.bpm = 120;
        recipe.bars = 8;
        recipe.keyPitch = 9;
        recipe.minor = true;
        s.capture = captureOf (recipe);
        s.captureSeconds = recipe.seconds();
        // The same recipe cut to half its length. captureSeconds must be read before this, or it
        // would give the short capture's length.
        recipe.bars = 4;
        s.shortCapture = captureOf (recipe);
        GrooveCase g;
        g.feel = Feel::halfTime;
        s.groove = OggVorbisCodec::encode (renderGroove (g, 48000.0), 0.4f, 2); });
        return s;
    }

    // Atomic because client threads add to it together. It runs on for the whole process, so a
    // later benchmark's figure includes earlier failures.
    std::atomic<int> errors { 0 };

    void matchRequest (benchmark::State& state)
    {
        // Fetched ahead of the loop: timing starts with the loop, which leaves the service's start
        // and the rendering out of the figures.
        auto& s = shared();
        auto client = s.service->client();
        client.set_keep_alive (true);
        for (auto _ : state)
        {
            auto r = requestMatches (client, s.token, s.capture, 120, 1);
            if (! r || r->status != 200)
                ++errors;
            benchmark::DoNotOptimize (r);
        }
        // Each thread reports the shared total; averaging keeps four threads from showing it four
        // times over.
        state.counters["errors"] = benchmark::Counter ((double) errors.load(), benchmark::Counter::kAvgThreads);
        // Iterations are summed over the threads before the division by time: four threads with 30
        // requests each in 3 s give 40 per second.
        state.counters["requests/s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
        state.counters["capture_s"] = benchmark::Counter (s.captureSeconds, benchmark::Counter::kAvgThreads);
    }

    void shortRequest (benchmark::State& state, const std::string& capture, int mode)
    {
        auto& s = shared();
        auto client = s.service->client();
        client.set_keep_alive (true);
        for (auto _ : state)
        {
            auto r = requestMatches (client, s.token, capture, 120, mode);
            if (! r || r->status != 200)
                ++errors;
            benchmark::DoNotOptimize (r);
        }
        state.counters["errors"] = benchmark::Counter ((double) errors.load(), benchmark::Counter::kAvgThreads);
    }

    void matchRequest8s (benchmark::State& state)
    {
        // The reference stays valid throughout the run because Shared is static.
        shortRequest (state, shared().shortCapture, 1);
    }

    void drumsRequest8s (benchmark::State& state)
    {
        shortRequest (state, shared().groove, 3);
    }
} // namespace

// Wall-clock time is measured because the matching runs on the service's threads, which the
// calling thread's CPU time would miss.
BENCHMARK (matchRequest8s)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (drumsRequest8s)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (matchRequest)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (matchRequest)->Unit (benchmark::kMillisecond)->UseRealTime()->Threads (4)->MinTime (3.0)->Repetitions (3)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();
