// The sample store's trim after a download, on a store of 1 000 loop files of 16 kB: the walk of
// the store alone when it fits its limit ("fits"), and a trim that removes the older half
// ("removes_half"). Both run on the thread that fetched the loop, never the audio or message thread.

#include "audio/QlsSampleStore.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int storeFiles = 1000;
    constexpr int fileBytes = 16 * 1024;

    /** Fills the store up to storeFiles previews, file i last used i minutes before the newest. */
    void fillStore (juce::Time now)
    {
        static const juce::MemoryBlock bytes (fileBytes, true);

        for (int i = 0; i < storeFiles; ++i)
        {
            const auto file = sampleStoreFile ("loop-" + juce::String (i), false);

            if (! file.existsAsFile())
                file.replaceWithData (bytes.getData(), bytes.getSize());

            file.setLastModificationTime (now - juce::RelativeTime::minutes (2 + i));
        }
    }

    void sampleStoreTrim (benchmark::State& state)
    {
        const qls::test::TempHome home;
        const qls::test::CapturingLogger quiet; // keeps the trim's log line off the output
        const auto removeHalf = state.range (0) != 0;
        const auto limit = removeHalf ? (juce::int64) storeFiles * fileBytes / 2 : (juce::int64) storeFiles * fileBytes;
        const auto now = juce::Time::getCurrentTime();
        int removed = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            fillStore (now);
            state.ResumeTiming();

            removed = trimSampleStore (limit, now).files;
        }

        state.counters["files_removed"] = removed;
        state.SetLabel (removeHalf ? "removes_half" : "fits");
    }
}

BENCHMARK (sampleStoreTrim)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
