// Groove-evaluation report: renders the groove set (six feels at three tempos or those
// given, each in written variants on kits of their own, alone or under chords), sends
// each through the codec and the analysis as the service does, ranks the default
// library in drums mode and in rhythm mode (the tonal loops, whose recipes state their
// feel too) and prints, for each, which feel comes first and whether its meter is the
// groove's.
//
//   qsv_groove_report [--variants N] [--seed S] [--tempos A,B,..] [--verbose] [--held-out] [--library DIR]
//
// The library is the tests' default one unless DIR is given (made there when missing).

#include "analysis/AudioAnalyser.h"
#include "audio/OggVorbisCodec.h"
#include "library/LoopLibrary.h"
#include "matching/LoopMatcher.h"
#include "support/GrooveSet.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

using namespace qsv;
using namespace qsv::test;

// Parses the options, prepares the loop library and pushes every groove through render, lossy
// encode, decode, analysis and two matcher queries, one per mode. Each query feeds the tally of
// its mode, and after the loop the tallies are printed as Markdown tables with totals. Only the
// first match is scored; the others serve the verbose diagnosis of a miss. The exit status is 2
// for bad arguments and otherwise 0 however poor the figures are, so this reports rather than
// passes or fails.
int main (int argc, char** argv)
{
    int variants = 3;
    uint64_t seed = 1;
    bool verbose = false;
    bool heldOut = false;
    std::vector<int> tempos { 85, 110, 140 };
    std::string folder = std::string (QSV_TEST_LIBRARY_ROOT) + "/library-240";
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 test, falls through to the final
        // else and ends in the usage message.
        if (arg == "--variants" && i + 1 < argc)
            variants = std::atoi (argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = (uint64_t) std::atoll (argv[++i]);
        else if (arg == "--held-out")
            heldOut = true;
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--tempos" && i + 1 < argc)
        {
            // A given list replaces the default tempos instead of adding to them.
            tempos.clear();
            for (const char* t = argv[++i]; *t != 0;)
            {
                char* end = nullptr;
                tempos.push_back ((int) std::strtol (t, &end, 10));
                // Text that is not a number leaves end at t and yields 0, which the range check
                // below rejects; without that check the loop would never advance. "85,110" gives
                // two tempos, "85x" stores 85 and then fails on "x", and a trailing comma is
                // accepted.
                t = *end == ',' ? end + 1 : end;
                if (tempos.back() < 40 || tempos.back() > 250)
                {
                    std::cerr << "tempos are whole bpm from 40 to 250, separated by commas\n";
                    return 2;
                }
            }
        }
        else if (arg == "--library" && i + 1 < argc)
            folder = argv[++i];
        else
        {
            std::cerr << "usage: qsv_groove_report [--variants N] [--seed S] [--tempos A,B,..] [--verbose] [--held-out] [--library DIR]\n";
            return 2;
        }
    }

    LoopLibrary library;
    library.prepare (folder, 240, 2, [] (const std::string& line)
        { std::printf ("%s\n", line.c_str()); });
    const LoopMatcher matcher (library);

    const auto set = grooveSet (tempos, variants, seed, heldOut);
    const int feels = (int) Feel::count;
    // What one mode offers first: the confusion of feels, right by tempo, the top loop's meter.
    struct Tally
    {
        // Rows are the feel of the capture, columns the feel of the top loop.
        std::vector<std::vector<int>> confusion;
        // Tempo to (right, total).
        std::map<int, std::pair<int, int>> byTempo;
        int right = 0, meterRight = 0;
    };
    Tally drums, rhythm;
    // Both matrices get their full size here because the counting below indexes them by feel
    // without a bounds check.
    for (auto* t : { &drums, &rhythm })
        t->confusion.assign ((size_t) feels, std::vector<int> ((size_t) feels, 0));
    // Counts the meter found in the captures, unlike the field of the same name in Tally, which
    // counts the meter of the top loops.
    int meterRight = 0;

    // Needs a non-empty match list, since matches[0] is read unconditionally; the caller skips
    // empty lists first.
    const auto showMiss = [&] (const GrooveCase& g, const AudioFeatures& features, const std::vector<MatchCandidate>& matches, const char* mode)
    {
        const auto& top = matches[0].loop->recipe;
        std::printf ("  %s: %-40s -> %s (%s %s at %d bpm, distance %.3f, meter %d/4)", mode, g.describe().c_str(), feelName (top.feel()), top.id.c_str(),
            instrumentName (top.instrument), top.bpm, matches[0].distance, features.beatsPerBar);
        // If none of the returned matches has the groove's feel, the line simply ends without this
        // part.
        for (const auto& m : matches)
            if (m.loop->recipe.feel() == g.feel)
            {
                std::printf ("; first of its feel %s at %d bpm, distance %.3f", m.loop->recipe.id.c_str(), m.loop->recipe.bpm, m.distance);
                break;
            }
        std::printf ("\n");
        // The capture comes first and the top loop second, so the two sets of figures can be
        // compared directly.
        for (const auto* f : { &features, &matches[0].loop->features })
        {
            const auto feel = LoopMatcher::feelOf (*f);
            std::printf ("    feel: kick on every beat %.2f, snare on 2 and 4 %.2f, on 3 %.2f, off the beat %.2f, swing %.2f\n", feel.kickOnEveryBeat,
                feel.snareOnTwoAndFour, feel.snareOnThree, feel.snareOffTheBeat, feel.swing);
            for (size_t b = 0; b < 3; ++b)
            {
                std::printf ("    %s", b == 0 ? "kick " : b == 1 ? "snare"
                                                                 : "hats ");
                // The rhythm vector holds three rows of 16 steps, so snare starts at index 16 and
                // hats at 32. Scaling by 99 keeps values from 0 to 1 within two digits: 0.5 prints
                // as 49.
                for (size_t i = 0; i < 16; ++i)
                    std::printf (" %2d", (int) (f->rhythm[b * 16 + i] * 99.0f));
                std::printf ("\n");
            }
        }
    };

    // Started after the library and the set are ready, so their preparation is not in the reported
    // time.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& g : set)
    {
        const auto ogg = OggVorbisCodec::encode (renderGroove (g, 44100.0), 0.4f, 1);
        const auto audio = OggVorbisCodec::decode (ogg, OggVorbisCodec::Limits(), nullptr);
        const auto features = AudioAnalyser::analyse (*audio, g.bpm);
        meterRight += features.beatsPerBar == (g.feel == Feel::waltz ? 3 : 4) ? 1 : 0;
        // Recovers the requested tempo from the groove's position, which relies on the set holding
        // all variants of one tempo together, with tempos cycling in list order. With 3 variants
        // and 3 tempos, index 4 gives 4 / 3 = 1, the second tempo, and index 10 gives 3 % 3 = 0,
        // the first. g must stay a reference into set for the pointer subtraction to work.
        const int tempo = tempos[(size_t) (&g - set.data()) / (size_t) variants % tempos.size()];
        for (const auto mode : { MatchMode::drums, MatchMode::rhythm })
        {
            MatchQuery query;
            query.mode = mode;
            query.bpm = g.bpm;
            query.limit = 40;
            const auto matches = matcher.match (features, query);
            auto& t = mode == MatchMode::drums ? drums : rhythm;
            if (matches.empty())
            {
                // A capture without matches still counts in the tempo's total, so it lowers the
                // score, but it appears in no confusion cell; a row may therefore sum to less than
                // its captures.
                ++t.byTempo[tempo].second;
                continue;
            }
            const auto& top = matches[0].loop->recipe;
            ++t.confusion[(size_t) g.feel][(size_t) top.feel()];
            const bool ok = top.feel() == g.feel;
            t.right += ok ? 1 : 0;
            t.meterRight += top.beatsPerBar == (g.feel == Feel::waltz ? 3 : 4) ? 1 : 0;
            t.byTempo[tempo].first += ok ? 1 : 0;
            ++t.byTempo[tempo].second;
            if (verbose && ! ok)
                showMiss (g, features, matches, mode == MatchMode::drums ? "drums" : "rhythm");
        }
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::printf ("%zu %sgrooves (seed %llu), rendered, coded, analysed and matched in %.1f s; 240-loop library\n", set.size(),
        heldOut ? "held-out " : "", (unsigned long long) seed, seconds);
    std::printf ("meter of the capture right: %d of %zu\n", meterRight, set.size());
    for (const auto* t : { &drums, &rhythm })
    {
        std::printf ("\n%s\n\n", t == &drums ? "drums mode (the drum loops)" : "rhythm mode (the tonal loops: keys, bass, pad, pluck)");
        std::printf ("| capture \\\\ top loop |");
        for (int f = 0; f < feels; ++f)
            std::printf (" %s |", feelName ((Feel) f));
        std::printf ("\n|---|");
        for (int f = 0; f < feels; ++f)
            std::printf ("---:|");
        std::printf ("\n");
        for (int f = 0; f < feels; ++f)
        {
            std::printf ("| %s |", feelName ((Feel) f));
            for (int c = 0; c < feels; ++c)
                std::printf (" %d |", t->confusion[(size_t) f][(size_t) c]);
            std::printf ("\n");
        }
        // The divisor is at least 1, so an empty set prints 0 % instead of dividing by zero.
        std::printf ("\nright feel first: %d of %zu (%.1f %%);", t->right, set.size(), 100.0 * t->right / std::max<size_t> (1, set.size()));
        // The map is ordered, so tempos print ascending whatever order they were given in, and a
        // repeated tempo shares one entry.
        for (const auto& [tempo, counts] : t->byTempo)
            std::printf (" at ~%d bpm %d of %d;", tempo, counts.first, counts.second);
        std::printf ("\ntop loop's meter right: %d of %zu\n", t->meterRight, set.size());
    }
    return 0;
}
