// Key-evaluation report: renders the key-evaluation set (progressions in all 24
// keys, apart from the loop library), analyses each capture as the service does and
// prints the confusion of the reported keys, the meter found, and the keys of every
// tonal loop of the default library against the key it was built in.
//
//   qsv_key_report [--variants N] [--seed S] [--verbose | --explain]
//   qsv_key_report --learn [--variants N] [--seed S]   profiles learnt from the set
//   qsv_key_report --tune [--variants N] [--seed S]    tonic-evidence weights tuned on the set
//   qsv_key_report --tune-home [--variants N] [--seed S]  the weights within the scale alone, on the service's profiles
//
// --explain prints, for every capture or library loop not read exactly, the fit of its
// true scale and of the chosen one, the evidence within the scale, its chroma and bass
// from the true scale's tonic and the triad heard in each half bar.
//
// Tune and learn on one seed, report on another: the service's model came from seed
// 7 (--learn, then --tune), its figures from seed 1.

#include "analysis/AudioAnalyser.h"
#include "analysis/KeyDetector.h"
#include "audio/OggVorbisCodec.h"
#include "library/LibraryPlan.h"
#include "library/LoopLibrary.h"
#include "library/LoopSynth.h"
#include "support/KeyEvalSet.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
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

    bool explainMisses = false;

    /** Why a capture got the key it got: the scale fits of the true scale and the chosen
        one, and the evidence within the chosen scale. */
    void explain (const AudioFeatures& f, int truthPitch, bool truthMinor)
    {
        const auto& model = KeyModel::standard();
        const auto fits = KeyDetector::scaleFits (f, model);
        const auto t = KeyDetector::homeTerms (f, model);
        const int truthScale = truthMinor ? (truthPitch + 3) % 12 : truthPitch;
        std::printf ("      scale fit true %s %.3f, chosen %s %.3f; profile %.3f/%.3f first %.3f/%.3f last %.3f/%.3f duration %.3f cadence %.3f barBass %.3f leading %.3f\n",
            keyName (truthScale, false).c_str(), fits[(size_t) truthScale], keyName (t.scale, false).c_str(), fits[(size_t) t.scale], t.profile[0], t.profile[1],
            t.first[0], t.first[1], t.last[0], t.last[1], t.duration, t.cadence, t.barBass, t.leading);
        std::printf ("      chroma from the true scale's tonic:");
        for (int i = 0; i < 12; ++i)
            std::printf (" %.2f", f.chroma[(size_t) ((truthScale + i) % 12)]);
        std::printf ("\n      heard:");
        for (int triad : KeyDetector::heardTriads (f))
            std::printf (" %s", triad < 0 ? "-" : keyName (triad / 2, triad % 2 == 1).c_str());
        std::printf ("\n      bass:");
        for (int i = 0; i < 12; ++i)
            std::printf (" %.2f", f.bassChroma[(size_t) ((truthScale + i) % 12)]);
        std::printf ("\n");
    }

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
            if (explainMisses && outcome != KeyOutcome::exact)
                explain (a.features, a.keyCase.keyPitch, a.keyCase.minor);
        }
        return result;
    }

    /** Every tonal loop of the default library, rendered from its recipe, sent through
        the preview's codec and analysed as a capture, against the key it was built in. */
    void libraryReport (bool verbose)
    {
        KeyConfusion result;
        std::map<int, std::pair<int, int>> byLength; // bars -> exact, total
        std::string misses, meterMisses;
        int meterRight = 0, loops = 0;
        for (const auto& recipe : LibraryPlan::make (240))
        {
            const auto ogg = OggVorbisCodec::encode (LoopSynth::render (recipe, LoopLibrary::sampleRate), 0.1f, 1);
            const auto audio = OggVorbisCodec::decode (ogg, OggVorbisCodec::Limits(), nullptr);
            const auto f = AudioAnalyser::analyse (*audio, recipe.bpm);
            // The meter the library stores for a loop is the one its analysis finds: a loop
            // taken for another meter is offered to the wrong captures in rhythm and drums mode.
            ++loops;
            meterRight += f.beatsPerBar == recipe.beatsPerBar ? 1 : 0;
            if (f.beatsPerBar != recipe.beatsPerBar)
                meterMisses += " " + recipe.id + " " + instrumentName (recipe.instrument) + " " + std::to_string (recipe.beatsPerBar) + "/4->"
                    + std::to_string (f.beatsPerBar) + "/4;";
            if (! recipe.tonal())
                continue;
            KeyCase c;
            c.keyPitch = recipe.keyPitch;
            c.minor = recipe.minor;
            const auto outcome = classifyKey (recipe.keyPitch, recipe.minor, f.tonal, f.keyPitch, f.minor);
            result.add (c, outcome);
            byLength[recipe.bars].first += outcome == KeyOutcome::exact ? 1 : 0;
            ++byLength[recipe.bars].second;
            if (outcome != KeyOutcome::exact)
            {
                misses += " " + recipe.id + " " + instrumentName (recipe.instrument) + " " + std::to_string (recipe.bars) + " bars "
                    + keyName (recipe.keyPitch, recipe.minor) + "->" + (f.tonal ? keyName (f.keyPitch, f.minor) : "none") + ";";
                if (explainMisses)
                {
                    std::printf ("  %s %s %d bars progression %d pattern %d %d bpm %s -> %s\n", recipe.id.c_str(), instrumentName (recipe.instrument), recipe.bars,
                        recipe.progression, recipe.pattern, recipe.bpm, keyName (recipe.keyPitch, recipe.minor).c_str(), keyName (f.keyPitch, f.minor).c_str());
                    explain (f, recipe.keyPitch, recipe.minor);
                }
            }
        }
        std::printf ("\nlibrary loops (240-loop library, every tonal loop's preview as a capture):\n%s", result.table().c_str());
        std::printf ("exact by length:");
        for (const auto& [bars, p] : byLength)
            std::printf (" %d bars %d/%d;", bars, p.first, p.second);
        std::printf ("\n");
        if (verbose || ! misses.empty())
            std::printf ("misses:%s\n", misses.c_str());
        std::printf ("meter of every library loop as its analysis finds it: %d of %d right%s%s\n", meterRight, loops,
            meterMisses.empty() ? "" : "; wrong:", meterMisses.c_str());
    }

    /** The meter found for the captures with and without drums, and the exact keys by progression. */
    void meterReport (const std::vector<Analysed>& set, bool verbose)
    {
        int counts[2][2] = {}, right[2][2] = {}; // [drums][3/4]
        std::map<std::string, std::pair<int, int>> byProgression;
        for (const auto& a : set)
        {
            const auto& c = a.keyCase;
            const int d = c.drums > 0 ? 1 : 0, t = c.beatsPerBar == 3 ? 1 : 0;
            ++counts[d][t];
            right[d][t] += a.features.beatsPerBar == c.beatsPerBar ? 1 : 0;
            if (verbose && a.features.beatsPerBar != c.beatsPerBar)
                std::printf ("  meter %-60s -> %d/4\n", c.describe().c_str(), a.features.beatsPerBar);
            const auto key = KeyDetector::detect (a.features);
            auto& p = byProgression[std::string (c.minor ? "minor " : "major ") + std::to_string (c.progression)];
            ++p.second;
            p.first += c.keyPitch == key.pitch && c.minor == key.minor ? 1 : 0;
        }
        std::printf ("\n| meter | 4/4 right | 3/4 right |\n|---|---:|---:|\n");
        for (int d = 0; d < 2; ++d)
            std::printf ("| %s | %d of %d | %d of %d |\n", d == 0 ? "without drums" : "with drums", right[d][0], counts[d][0], right[d][1], counts[d][1]);
        std::printf ("\nexact by progression:");
        for (const auto& [name, p] : byProgression)
            std::printf (" %s %d/%d;", name.c_str(), p.first, p.second);
        std::printf ("\n");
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
        std::printf ("bass %.2f first %.2f last %.2f scale %.2f duration %.2f cadence %.2f barBass %.2f leading %.2f chords %.2f\n", model.bass,
            model.first, model.last, model.scale, model.duration, model.cadence, model.barBass, model.leading, model.chords);
    }

    /** The keys that `model` decides from evidence gathered once per capture. */
    KeyConfusion decideAll (const std::vector<Analysed>& set, const std::vector<HomeTerms>& terms, const KeyModel& model)
    {
        KeyConfusion c;
        for (size_t i = 0; i < set.size(); ++i)
        {
            const auto key = KeyDetector::decide (terms[i], model);
            c.add (set[i].keyCase, classifyKey (set[i].keyCase.keyPitch, set[i].keyCase.minor, set[i].features.tonal, key.pitch, key.minor));
        }
        return c;
    }

    /** The tonic-evidence weights that get the most keys exact, on profiles learnt from the
        same set. The evidence within a scale depends on the profiles and the two weights
        that choose the scale only, so it is gathered once per pair of those and the other
        weights are searched on it. */
    void tune (const std::vector<Analysed>& set)
    {
        const KeyModel learnt = learn (set);
        KeyModel best = learnt;
        double bestScore = -1;
        for (float scale : { 0.5f, 1.0f, 2.0f, 4.0f })
            for (float chords : { 0.0f, 0.25f, 0.5f, 1.0f })
            {
                auto model = learnt;
                model.scale = scale;
                model.chords = chords;
                std::vector<HomeTerms> terms;
                for (const auto& a : set)
                    terms.push_back (KeyDetector::homeTerms (a.features, model));
                for (float bass : { 0.0f, 0.25f, 0.5f })
                    for (float first : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f })
                        for (float last : { 0.0f, 0.25f })
                            for (float duration : { 0.0f, 0.25f, 0.5f, 1.0f, 2.0f })
                                for (float cadence : { 0.0f, 0.5f, 1.0f, 2.0f })
                                    for (float barBass : { 0.0f, 0.25f, 0.5f, 1.0f })
                                        for (float leading : { 0.0f, 1.0f, 2.0f, 4.0f })
                                        {
                                            model.bass = bass;
                                            model.first = first;
                                            model.last = last;
                                            model.duration = duration;
                                            model.cadence = cadence;
                                            model.barBass = barBass;
                                            model.leading = leading;
                                            const auto c = decideAll (set, terms, model);
                                            // Exact keys first; a wrong scale costs more than a relative key.
                                            const double score = c.share (KeyOutcome::exact) - 2.0 * c.share (KeyOutcome::fifth) - 2.0 * c.share (KeyOutcome::other) - c.share (KeyOutcome::none);
                                            if (score > bestScore + 1e-9)
                                            {
                                                bestScore = score;
                                                best = model;
                                            }
                                        }
            }
        print (best);
        std::printf ("%s", confusion (set, best, false).table().c_str());
    }
    /** The weights of the evidence within the scale alone, on the service's profiles and
        scale weights: the evidence is gathered once and the weights searched on it. */
    void tuneHome (const std::vector<Analysed>& set)
    {
        KeyModel model = KeyModel::standard(), best = model;
        std::vector<HomeTerms> terms;
        for (const auto& a : set)
            terms.push_back (KeyDetector::homeTerms (a.features, model));
        const auto score = [&] (const KeyModel& m)
        { return decideAll (set, terms, m).share (KeyOutcome::exact); };
        double bestScore = score (model);
        std::printf ("standard weights: %.4f exact\n", bestScore);
        for (float profile : { 0.5f, 0.75f, 1.0f })
            for (float first : { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f })
                for (float last : { 0.0f, 0.25f })
                    for (float duration : { 0.5f, 1.0f, 2.0f, 3.0f })
                        for (float cadence : { 0.5f, 1.0f, 2.0f, 3.0f })
                            for (float barBass : { 0.0f, 0.25f, 0.5f })
                                for (float leading : { 0.0f, 1.0f, 2.0f })
                                    for (float bass : { 0.0f, 0.25f })
                                    {
                                        model.profile = profile;
                                        model.first = first;
                                        model.last = last;
                                        model.duration = duration;
                                        model.cadence = cadence;
                                        model.barBass = barBass;
                                        model.leading = leading;
                                        model.bass = bass;
                                        const double s = score (model);
                                        if (s > bestScore + 1e-9)
                                        {
                                            bestScore = s;
                                            best = model;
                                        }
                                    }
        print (best);
        std::printf ("profile %.2f; %.4f exact\n", best.profile, bestScore);
    }
} // namespace

int main (int argc, char** argv)
{
    int variants = 12;
    uint64_t seed = 1;
    bool verbose = false, doLearn = false, doTune = false, doTuneHome = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--variants" && i + 1 < argc)
            variants = std::atoi (argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = (uint64_t) std::atoll (argv[++i]);
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--explain")
            verbose = explainMisses = true;
        else if (arg == "--learn")
            doLearn = true;
        else if (arg == "--tune")
            doTune = true;
        else if (arg == "--tune-home")
            doTuneHome = true;
        else
        {
            std::cerr << "usage: qsv_key_report [--variants N] [--seed S] [--verbose | --explain] [--learn | --tune]\n";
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
    else if (doTuneHome)
    {
        tuneHome (set);
        return 0;
    }
    else
    {
        std::printf ("%s", confusion (set, KeyModel::standard(), verbose).table().c_str());
        meterReport (set, verbose);
        libraryReport (verbose);
    }

    // The drums of every drum case alone: a key given to them is a false one.
    int drumOnly = 0, keyed = 0;
    for (auto c : keyEvalSet (variants, seed))
        if (c.drums > 0)
        {
            c.drumsOnly = true;
            ++drumOnly;
            const auto f = AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm);
            keyed += f.tonal ? 1 : 0;
            if (verbose && (! explainMisses || f.tonal))
                std::printf ("  drums only %-50s share %.2f harmonicity %.2f strength %.2f%s\n", c.describe().c_str(), f.harmonicShare, f.harmonicity,
                    f.keyStrength, f.tonal ? " KEYED" : "");
        }
    std::printf ("drums alone given a key: %d of %d\n", keyed, drumOnly);
    return 0;
}
