// The service under a crowd: requests per second and median and 99th-percentile
// latency of a read (getUser), a write (dragOutHistory POST) and a match, with 1, 4
// and 16 clients at once, each client on its own keep-alive connection and logged
// in as its own session; then getUser from one client while 16 others write as
// fast as they can. Over loopback to a real service with its own data folder.
//
//   qsv_load_benchmark [seconds per run, default 3]

#include "library/LibraryPlan.h"
#include "support/Captures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace qsv;
using namespace qsv::test;
using Clock = std::chrono::steady_clock;

namespace
{
    struct Figures
    {
        double perSecond = 0, medianMs = 0, p99Ms = 0;
        size_t count = 0, errors = 0;
    };

    /** One request of a client; true when it was answered as expected. */
    using Request = std::function<bool (httplib::Client&, int client)>;

    Figures summarise (std::vector<double> latencies, size_t errors, double seconds)
    {
        Figures f;
        f.count = latencies.size();
        f.errors = errors;
        f.perSecond = (double) latencies.size() / seconds;
        if (! latencies.empty())
        {
            std::sort (latencies.begin(), latencies.end());
            f.medianMs = latencies[latencies.size() / 2];
            f.p99Ms = latencies[std::min (latencies.size() - 1, (size_t) ((double) latencies.size() * 0.99))];
        }
        return f;
    }

    /** Runs `clients` threads issuing `request` back to back for `seconds`; while
        `stop` is given, runs until it is set instead. */
    Figures run (RunningService& service, int clients, double seconds, const Request& request, std::atomic<bool>* stop = nullptr)
    {
        std::mutex lock;
        std::vector<double> latencies;
        std::atomic<size_t> errors { 0 };
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back ([&, i]
                {
                    auto client = service.client();
                    client.set_keep_alive (true);
                    // As the plug-in's HTTP client does: without it a POST's body waits
                    // for the ACK of its headers (Nagle), some 40 ms on loopback.
                    client.set_tcp_nodelay (true);
                    std::vector<double> mine;
                    while (stop != nullptr ? ! stop->load() : Clock::now() < end)
                    {
                        const auto t0 = Clock::now();
                        const bool ok = request (client, i);
                        mine.push_back (std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
                        if (! ok)
                            ++errors;
                    }
                    std::lock_guard<std::mutex> g (lock);
                    latencies.insert (latencies.end(), mine.begin(), mine.end()); });
        for (auto& t : threads)
            t.join();
        return summarise (std::move (latencies), errors, std::chrono::duration<double> (Clock::now() - start).count());
    }

    void print (const char* name, int clients, const Figures& f)
    {
        std::printf ("%-28s %3d clients  %8.1f req/s  median %8.2f ms  p99 %8.2f ms  (%zu requests, %zu errors)\n", name, clients, f.perSecond,
            f.medianMs, f.p99Ms, f.count, f.errors);
        std::fflush (stdout);
    }
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (0.5, std::atof (argv[1])) : 3.0;

    auto config = RunningService::testConfig (240);
    config.workerThreads = ServiceConfig().workerThreads; // as the service runs by default
    RunningService service (config);

    // One session per client, as many plug-in instances would have.
    constexpr int maxClients = 17;
    std::vector<std::string> tokens;
    for (int i = 0; i < maxClients; ++i)
        tokens.push_back (service.tokenFor ("subscriber@quillora.local"));

    LoopRecipe recipe = LibraryPlan::make (1).front();
    recipe.bpm = 120;
    recipe.bars = 8;
    const std::string capture = captureOf (recipe);
    const std::string form = "application/x-www-form-urlencoded";
    const std::string history (24, 'a');
    const std::string loopId = "QL0001";

    const Request getUser = [&] (httplib::Client& c, int i)
    {
        auto r = c.Get ("/api/v5/getUser", tokenHeader (tokens[(size_t) i]));
        return r && r->status == 200;
    };
    const Request write = [&] (httplib::Client& c, int i)
    {
        auto r = c.Post ("/api/v5/dragOutHistory", tokenHeader (tokens[(size_t) i]),
            formEncode ({ { "loopId", loopId }, { "matchHistoryId", history }, { "bpm", "120" }, { "shift", "0" } }), form);
        return r && r->status == 200;
    };
    const Request match = [&] (httplib::Client& c, int i)
    {
        auto r = requestMatches (c, tokens[(size_t) i], capture, recipe.bpm, 1);
        return r && r->status == 200;
    };

    std::printf ("%.1f s per run, library of 240 loops, %u hardware threads\n", seconds, std::thread::hardware_concurrency());
    for (int clients : { 1, 4, 16 })
        print ("getUser", clients, run (service, clients, seconds, getUser));
    for (int clients : { 1, 4, 16 })
        print ("dragOutHistory POST", clients, run (service, clients, seconds, write));
    for (int clients : { 1, 4, 16 })
        print ("match", clients, run (service, clients, seconds * 2, match));

    // A write storm of 16 clients, and one more client reading beside it: how long a
    // read waits behind the writes.
    constexpr int stormWriters = 16;
    std::atomic<bool> stop { false };
    Figures storm;
    std::thread writers ([&]
        { storm = run (service, stormWriters, 0, write, &stop); });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const Request reader = [&] (httplib::Client& c, int)
    {
        return getUser (c, maxClients - 1);
    };
    const auto during = run (service, 1, seconds, reader);
    stop = true;
    writers.join();
    print ("getUser during write storm", 1, during);
    print ("  (the storm's writes)", stormWriters, storm);
    return 0;
}
