// Key-evaluation report: renders the key-evaluation set (progressions in all 24
// keys, apart from the loop library), analyses each capture as the service does and
// prints the confusion of the reported keys.
//
//   qsv_key_report [--variants N] [--seed S] [--verbose]
//   qsv_key_report --learn [--variants N] [--seed S]   profiles learnt from the set
//   qsv_key_report --tune [--variants N] [--seed S]    tonic-evidence weights tuned on the set
//
// Tune and learn on one seed, report on another: the service's model came from seed
// 7 (--learn, then --tune), its figures from seed 1.

#include "analysis/AudioAnalyser.h"
#include "analysis/KeyDetector.h"
#include "support/KeyEvalSet.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace qsv;
using namespace qsv::test;

namespace
{
    struct Analysed
    {
        KeyCase keyCase;
        AudioFeatures features;
    };

    std::vector<Analysed> analyseSet (int variants, uint64_t seed)
    {
        std::vector<Analysed> out;
        for (const auto& c : keyEvalSet (variants, seed))
            out.push_back ({ c, AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm) });
        return out;
    }

    KeyConfusion confusion (const std::vector<Analysed>& set, const KeyModel& model, bool verbose)
    {
        KeyConfusion result;
        for (const auto& a : set)
        {
            const auto key = KeyDetector::detect (a.features, model);
            const auto outcome = classifyKey (a.keyCase.keyPitch, a.keyCase.minor, a.features.tonal, key.pitch, key.minor);
            result.add (a.keyCase, outcome);
            if (verbose && outcome != KeyOutcome::exact)
                std::printf ("  %-60s -> %s%s (share %.2f, harmonicity %.2f, strength %.2f)\n", a.keyCase.describe().c_str(),
                    keyName (key.pitch, key.minor).c_str(), a.features.tonal ? "" : " not tonal", a.features.harmonicShare,
                    a.features.harmonicity, a.features.keyStrength);
        }
        return result;
    }

    /** Mean chroma of each mode's captures, read from the tonic up, scaled to a top of 6. */
    KeyModel learn (const std::vector<Analysed>& set)
    {
        std::array<std::array<double, 12>, 2> sums {};
        for (const auto& a : set)
            for (size_t i = 0; i < 12; ++i)
                sums[a.keyCase.minor ? 1 : 0][i] += a.features.chroma[(i + (size_t) a.keyCase.keyPitch) % 12];
        auto model = KeyModel::standard();
        for (size_t m = 0; m < 2; ++m)
        {
            double top = 0;
            for (double v : sums[m])
                top = std::max (top, v);
            auto& profile = m == 0 ? model.major : model.minor;
            for (size_t i = 0; i < 12; ++i)
                profile[i] = (float) (std::round (600.0 * sums[m][i] / top) / 100.0);
        }
        return model;
    }

    void print (const KeyModel& model)
    {
        for (int m = 0; m < 2; ++m)
        {
            std::printf ("%s {", m == 0 ? "major" : "minor");
            for (size_t i = 0; i < 12; ++i)
                std::printf (" %.2ff%s", (m == 0 ? model.major : model.minor)[i], i < 11 ? "," : " }\n");
        }
        std::printf ("bass %.2f first %.2f last %.2f scale %.2f\n", model.bass, model.first, model.last, model.scale);
    }

    /** The tonic-evidence weights that get the most keys exact, on profiles learnt from the same set. */
    void tune (const std::vector<Analysed>& set)
    {
        KeyModel best = learn (set);
        double bestScore = -1;
        for (float scale : { 0.0f, 0.5f, 1.0f, 2.0f, 4.0f })
            for (float bass : { 0.0f, 0.25f, 0.5f, 1.0f })
                for (float first : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f })
                    for (float last : { 0.0f, 0.25f, 0.5f, 1.0f })
                    {
                        auto model = best;
                        model.bass = bass;
                        model.first = first;
                        model.last = last;
                        model.scale = scale;
                        const auto c = confusion (set, model, false);
                        // Exact keys first; a wrong scale costs more than a relative key.
                        const double score = c.share (KeyOutcome::exact) - 0.5 * c.share (KeyOutcome::fifth) - 0.5 * c.share (KeyOutcome::other);
                        if (score > bestScore)
                        {
                            bestScore = score;
                            best = model;
                        }
                    }
        print (best);
        std::printf ("%s", confusion (set, best, false).table().c_str());
    }
} // namespace

int main (int argc, char** argv)
{
    int variants = 12;
    uint64_t seed = 1;
    bool verbose = false, doLearn = false, doTune = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--variants" && i + 1 < argc)
            variants = std::atoi (argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = (uint64_t) std::atoll (argv[++i]);
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--learn")
            doLearn = true;
        else if (arg == "--tune")
            doTune = true;
        else
        {
            std::cerr << "usage: qsv_key_report [--variants N] [--seed S] [--verbose] [--learn | --tune]\n";
            return 2;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const auto set = analyseSet (variants, seed);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%zu captures (seed %llu), rendered and analysed in %.1f s\n", set.size(), (unsigned long long) seed, seconds);
    if (doLearn)
        print (learn (set));
    else if (doTune)
        tune (set);
    else
        std::printf ("%s", confusion (set, KeyModel::standard(), verbose).table().c_str());

    // The drums of every drum case alone: a key given to them is a false one.
    int drumOnly = 0, keyed = 0;
    for (auto c : keyEvalSet (variants, seed))
        if (c.drums > 0)
        {
            c.drumsOnly = true;
            ++drumOnly;
            const auto f = AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm);
            keyed += f.tonal ? 1 : 0;
            if (verbose)
                std::printf ("  drums only %-50s share %.2f harmonicity %.2f strength %.2f%s\n", c.describe().c_str(), f.harmonicShare, f.harmonicity,
                    f.keyStrength, f.tonal ? " KEYED" : "");
        }
    std::printf ("drums alone given a key: %d of %d\n", keyed, drumOnly);
    return 0;
}
