/*
 * Keeps a folder of synthesised loops, each as a WAV and an Ogg file, with a manifest of what the
 * analyser measured in them. prepare() comes first: it takes the entries from the manifest if
 * load() accepts it and otherwise has generate() build every loop on worker threads, then indexes
 * them by id. Recipes are not stored but laid out afresh by LibraryPlan, so the manifest and the
 * plan must agree. The lookups and path methods rely on the folder, entries and index that
 * prepare() sets.
 */
#include "LoopLibrary.h"

#include "../analysis/AudioAnalyser.h"
#include "../audio/OggVorbisCodec.h"
#include "../audio/WavFile.h"
#include "LibraryPlan.h"
#include "LoopSynth.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qsv
{

    namespace
    {
        // Writes beside the target and renames over it, so until the rename a reader of path finds
        // the former file, or none. Both names share a folder and so a file system, which rename
        // needs.
        void writeFileAtomically (const fs::path& path, const std::string& bytes)
        {
            // A name of this process and thread alone: two services making one library at once
            // (parallel tests on a fresh build) wrote the same ".part", and the one whose
            // rename came second found it gone and failed.
            static std::atomic<unsigned> written { 0 };
            // The process id keeps processes apart, the counter the calls within one:
            // QL0001.wav.part-4711-3.
            const fs::path temporary = path.string() + ".part-" + std::to_string ((long) ::getpid()) + "-" + std::to_string (written++);
            {
                // The inner scope closes the stream, flushing its buffer, before the rename.
                std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
                out.write (bytes.data(), (std::streamsize) bytes.size());
                if (! out)
                    throw std::runtime_error ("cannot write " + temporary.string());
            }
            fs::rename (temporary, path);
        }

        // The keys must match those featuresFromJson() reads. Of the recipe only the id is kept,
        // as load() gets the rest from the plan.
        nlohmann::json featuresToJson (const LoopEntry& e)
        {
            const auto& f = e.features;
            return { { "id", e.recipe.id },
                { "chroma", f.chroma },
                { "bassChroma", f.bassChroma },
                { "firstChroma", f.firstChroma },
                { "lastChroma", f.lastChroma },
                { "rhythm", f.rhythm },
                { "beatsPerBar", f.beatsPerBar },
                { "keyPitch", f.keyPitch },
                { "minor", f.minor },
                { "keyStrength", f.keyStrength },
                { "flatness", f.flatness },
                { "harmonicShare", f.harmonicShare },
                { "harmonicity", f.harmonicity },
                { "tuningOffset", f.tuningOffset },
                { "tonal", f.tonal },
                { "tuned", f.tuned },
                { "waveGraph", e.waveGraph } };
        }

        // at() throws on a missing key and get() on a wrong type; load() turns either into a
        // refusal. A field newly read here therefore makes older manifests fail, and the library
        // is generated again.
        void featuresFromJson (const nlohmann::json& j, LoopEntry& e)
        {
            auto& f = e.features;
            f.chroma = j.at ("chroma").get<std::array<float, 12>>();
            f.bassChroma = j.at ("bassChroma").get<std::array<float, 12>>();
            f.firstChroma = j.at ("firstChroma").get<std::array<float, 12>>();
            f.lastChroma = j.at ("lastChroma").get<std::array<float, 12>>();
            f.rhythm = j.at ("rhythm").get<std::array<float, 48>>();
            f.beatsPerBar = j.at ("beatsPerBar").get<int>();
            f.keyPitch = j.at ("keyPitch").get<int>();
            f.minor = j.at ("minor").get<bool>();
            f.keyStrength = j.at ("keyStrength").get<float>();
            f.flatness = j.at ("flatness").get<float>();
            f.harmonicShare = j.at ("harmonicShare").get<float>();
            f.harmonicity = j.at ("harmonicity").get<float>();
            f.tuningOffset = j.at ("tuningOffset").get<float>();
            f.tonal = j.at ("tonal").get<bool>();
            f.tuned = j.at ("tuned").get<bool>();
            e.waveGraph = j.at ("waveGraph").get<std::vector<int>>();
        }
    } // namespace

    // Renders once and takes the features, the wave graph and both files from that same audio.
    // generate() calls this from several threads at once, so it must not touch the library's
    // entries or index. Without writeFiles nothing reaches the disk, and folder is not used.
    LoopEntry LoopLibrary::build (const LoopRecipe& recipe, const std::string& folder, bool writeFiles)
    {
        LoopEntry entry;
        entry.recipe = recipe;
        entry.keyText = recipe.tonal() ? keyName (recipe.keyPitch, recipe.minor) : std::string();
        const auto audio = LoopSynth::render (recipe, sampleRate);
        entry.features = AudioAnalyser::analyse (audio, recipe.bpm);
        entry.waveGraph = AudioAnalyser::waveGraph (audio, waveGraphSize);
        if (writeFiles)
        {
            writeFileAtomically (fs::path (folder) / (recipe.id + ".wav"), WavFile::encode (audio, 1));
            writeFileAtomically (fs::path (folder) / (recipe.id + ".ogg"), OggVorbisCodec::encode (audio, 0.1f, 1));
        }
        return entry;
    }

    void LoopLibrary::prepare (const std::string& libraryFolder, int count, int threads, const Log& log)
    {
        // Set before load(), whose file checks go through previewPath() and fullPath(), which read
        // this member.
        folder = libraryFolder;
        fs::create_directories (folder);
        if (! load (folder, count))
        {
            if (log)
                log ("Generating a library of " + std::to_string (count) + " loops in " + folder);
            const auto start = std::chrono::steady_clock::now();
            generate (folder, count, threads);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (log)
                log ("Library generated in " + std::to_string ((int) (seconds * 10) / 10.0).substr (0, 5) + " s");
        }
        // Either branch has replaced entries, so positions held from an earlier call would point
        // to the wrong loops.
        byId.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            byId[entries[i].recipe.id] = i;
    }

    // Returns false for whatever does not fit, a missing or unreadable manifest included, and
    // prepare() then generates. Only the files' existence is checked, not their content.
    bool LoopLibrary::load (const std::string& libraryFolder, int count)
    {
        const fs::path manifestPath = fs::path (libraryFolder) / "manifest.json";
        std::ifstream in (manifestPath);
        if (! in)
            return false;
        try
        {
            const auto manifest = nlohmann::json::parse (in);
            // Loop ids depend on position alone (the first is QL0001), so they do not reveal a
            // change in the plan, the synthesis or the analysis. Such a change needs a new
            // generatorVersion, or old audio and features are paired with new recipes.
            if (manifest.at ("generator").get<int>() != generatorVersion || manifest.at ("count").get<int>() != count)
                return false;
            const auto recipes = LibraryPlan::make (count);
            const auto& items = manifest.at ("loops");
            if (items.size() != recipes.size())
                return false;
            std::vector<LoopEntry> loaded;
            for (size_t i = 0; i < recipes.size(); ++i)
            {
                LoopEntry e;
                e.recipe = recipes[i];
                e.keyText = e.recipe.tonal() ? keyName (e.recipe.keyPitch, e.recipe.minor) : std::string();
                // Items are matched by position; this refuses a manifest whose loops stand in
                // another order.
                if (items[i].at ("id").get<std::string>() != e.recipe.id)
                    return false;
                featuresFromJson (items[i], e);
                if (! fs::exists (previewPath (e)) || ! fs::exists (fullPath (e)))
                    return false;
                loaded.push_back (std::move (e));
            }
            // Assigned only once every loop has passed, so a refused manifest leaves the former
            // entries as they were.
            entries = std::move (loaded);
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    // Builds all loops in parallel and replaces entries only after the manifest is written; on
    // failure it throws and entries stay unchanged.
    void LoopLibrary::generate (const std::string& libraryFolder, int count, int threads)
    {
        const auto recipes = LibraryPlan::make (count);
        // Sized beforehand so that workers can fill separate elements without a lock, and the
        // order is the plan's whichever worker finishes first.
        std::vector<LoopEntry> built (recipes.size());
        std::atomic<size_t> next { 0 };
        std::atomic<bool> failed { false };
        std::vector<std::thread> workers;
        // A thread count of zero or less still gives one worker.
        for (int t = 0; t < std::max (1, threads); ++t)
        {
            workers.emplace_back ([&]
                {
            // The atomic increment hands each index to one worker. After a failure the others
            // finish the loop they are on and take no more.
            for (size_t i; (i = next++) < recipes.size() && ! failed;)
            {
                try
                {
                    built[i] = build (recipes[i], libraryFolder, true);
                }
                catch (const std::exception&)
                {
                    // An exception leaving a thread's function would end the process, so it
                    // becomes a flag that the calling thread turns into an exception after
                    // joining.
                    failed = true;
                }
            } });
        }
        for (auto& w : workers)
            w.join();
        if (failed)
            throw std::runtime_error ("could not write the loop library");

        nlohmann::json manifest { { "generator", generatorVersion }, { "count", count }, { "loops", nlohmann::json::array() } };
        for (const auto& e : built)
            manifest["loops"].push_back (featuresToJson (e));
        // Written last: a run broken off in a new folder leaves audio but no manifest, so the next
        // load() refuses it.
        writeFileAtomically (fs::path (libraryFolder) / "manifest.json", manifest.dump());
        entries = std::move (built);
    }

    // Null for an unknown id. The pointer leads into entries and is invalid once prepare()
    // replaces them.
    const LoopEntry* LoopLibrary::find (const std::string& id) const
    {
        auto it = byId.find (id);
        return it == byId.end() ? nullptr : &entries[it->second];
    }

    std::string LoopLibrary::previewPath (const LoopEntry& entry) const
    {
        return (fs::path (folder) / (entry.recipe.id + ".ogg")).string();
    }

    std::string LoopLibrary::fullPath (const LoopEntry& entry) const
    {
        return (fs::path (folder) / (entry.recipe.id + ".wav")).string();
    }

    // The values come from the plan's fixed lists, not from the loaded entries, so a small library
    // may have no loop for some of them. Each braced list of pairs that begin with a string
    // becomes a JSON object.
    nlohmann::json LoopLibrary::filterGroups() const
    {
        return nlohmann::json::array ({ { { "name", "Mood" }, { "values", LibraryPlan::moods() } },
            { { "name", "Instrument" }, { "values", LibraryPlan::instrumentNames() } },
            { { "name", "Style" }, { "values", LibraryPlan::styles() } },
            { { "name", "Era" }, { "values", LibraryPlan::eras() } } });
    }

} // namespace qsv
