#pragma once

#include "../analysis/AudioAnalyser.h"
#include "LoopRecipe.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qsv
{

    /** The service's loop library: generated into a folder on first use (WAV at full
        quality, an Ogg Vorbis preview, and a manifest with each loop's analysis), and
        loaded from that manifest on later starts. Read-only once prepared, so it is
        shared by all request threads without a lock. */
    class LoopLibrary
    {
    public:
        using Log = std::function<void (const std::string&)>;

        /** Loads the library in `folder`, generating it when the manifest is missing
            or was made for another size or generator. Throws on I/O failure. */
        void prepare (const std::string& folder, int count, int threads, const Log& log);

        const std::vector<LoopEntry>& loops() const { return entries; }
        const LoopEntry* find (const std::string& id) const;

        /** Paths are built from the library's own ids, never from request text. */
        std::string previewPath (const LoopEntry& entry) const;
        std::string fullPath (const LoopEntry& entry) const;

        /** The filter groups the service offers, with the values present in the library. */
        nlohmann::json filterGroups() const;

        /** Renders, analyses and writes one loop (used by prepare, and by tests that
            need a loop's audio). */
        static LoopEntry build (const LoopRecipe& recipe, const std::string& folder, bool writeFiles);

        // Raised whenever the loops themselves change; the analysis has its own number.
        // A library on disk from another version of either is made again, its stored
        // features with it.
        static constexpr int loopsVersion = 13;
        static constexpr int generatorVersion = loopsVersion * 100 + AudioAnalyser::featuresVersion;
        static constexpr double sampleRate = 44100.0;
        static constexpr size_t waveGraphSize = 560;

    private:
        bool load (const std::string& folder, int count);
        void generate (const std::string& folder, int count, int threads);

        std::string folder;
        std::vector<LoopEntry> entries;
        std::map<std::string, size_t> byId;
    };

} // namespace qsv
