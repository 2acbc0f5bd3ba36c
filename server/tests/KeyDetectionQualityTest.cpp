// Key detection measured twice: on a generated set of progressions that is not the
// library (all 24 keys, four voices, inversions, with and without bass and drums, 3/4
// and 4/4), and against the default library's own ground truth, every tonal loop's
// preview sent back as a capture.

#include "analysis/AudioAnalyser.h"
#include "audio/OggVorbisCodec.h"
#include "library/LibraryPlan.h"
#include "library/LoopLibrary.h"
#include "library/LoopSynth.h"
#include "library/PluckedString.h"
#include "support/Captures.h"
#include "support/KeyEvalSet.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace qsv;
using namespace qsv::test;
using nlohmann::json;

TEST (KeyDetectionQuality, LibraryLoopsKeepTheirMeterAndEveryTonalOneIsReadInItsKeyOrItsRelative)
{
    // Through the service, as a plug-in sends a capture: every tonal loop's preview. The
    // loops state their chords, so none may be read in another scale; the relative keys
    // left are minor loops on i-VI-III-VII, whose four equal bars only their opening chord
    // tells from vi-IV-I-V. Read from the sustained part of each preview, 186 of the 192
    // are exact (182 from the whole sound).
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("free@quillora.local");
    auto c = service.client();

    int tonal = 0, exact = 0, relative = 0;
    std::string misses, meterMisses;
    for (const auto& loop : service.get().library().loops())
    {
        // The meter stored with a loop is the one its analysis found; a loop taken for
        // another meter never meets the captures of its own in rhythm and drums mode.
        if (loop.features.beatsPerBar != loop.recipe.beatsPerBar)
            meterMisses += " " + loop.recipe.id + ":" + std::to_string (loop.recipe.beatsPerBar) + "->" + std::to_string (loop.features.beatsPerBar);
        if (! loop.recipe.tonal())
            continue;
        ++tonal;
        std::ifstream in (service.get().library().previewPath (loop), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        Multipart m;
        m.fields = { { "feature-name", "harmony" }, { "Percussive", "Nonpercussive" }, { "limit", "1" }, { "BPM", std::to_string (loop.recipe.bpm) } };
        m.files.push_back ({ "File", loop.recipe.id + ".ogg", "audio/ogg", bytes.str() });
        auto r = c.Post ("/api/v5/getRecommendations", tokenHeader (token), m.body(), m.contentType());
        ASSERT_TRUE (r);
        ASSERT_EQ (r->status, 200);
        const std::string found = json::parse (r->body).at ("Loop").at ("Key");
        const int truth = loop.recipe.minor ? (loop.recipe.keyPitch + 3) % 12 : loop.recipe.keyPitch;
        const bool minor = ! found.empty() && found.back() == 'm';
        int pitch = -1;
        for (int p = 0; p < 12; ++p)
            if (keyName (p, minor) == found)
                pitch = p;
        const int foundMajor = pitch < 0 ? -1 : (minor ? (pitch + 3) % 12 : pitch);
        if (found == loop.keyText)
            ++exact;
        else if (foundMajor == truth)
            ++relative;
        else
            misses += " " + loop.recipe.id + ":" + loop.keyText + "->" + (found.empty() ? "none" : found);
    }

    const double rate = (double) (exact + relative) / tonal;
    std::cout << "[ key detection ] " << exact << " exact + " << relative << " relative of " << tonal << " tonal loops = " << rate * 100.0
              << " %; misses:" << misses << std::endl;
    RecordProperty ("keyDetectionRate", std::to_string (rate));
    EXPECT_GE (rate, 0.99);
    EXPECT_GE (exact, 0.95 * tonal);
    EXPECT_EQ (meterMisses, "") << "loops stored in another meter than their recipe's";
}

TEST (KeyDetectionQuality, KeyAndModeOfGeneratedProgressionsInAll24Keys)
{
    // Four variants per key; qsv_key_report runs the larger set and prints the misses.
    KeyConfusion confusion;
    int withDrums = 0, meterFound = 0, threeFour = 0, threeFourFound = 0;
    int drumless = 0, drumlessMeterFound = 0;
    for (const auto& c : keyEvalSet (4, 1, false))
    {
        const auto features = AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm);
        confusion.add (c, classifyKey (c.keyPitch, c.minor, features.tonal, features.keyPitch, features.minor));
        if (c.drums != 0)
        {
            ++withDrums;
            meterFound += features.beatsPerBar == c.beatsPerBar ? 1 : 0;
            threeFour += c.beatsPerBar == 3 ? 1 : 0;
            threeFourFound += c.beatsPerBar == 3 && features.beatsPerBar == 3 ? 1 : 0;
        }
        else
        {
            ++drumless;
            drumlessMeterFound += features.beatsPerBar == c.beatsPerBar ? 1 : 0;
        }
    }
    std::cout << "[ key evaluation ]\n"
              << confusion.table() << "\nmeter right for " << meterFound << " of " << withDrums << " captures with drums (3/4: " << threeFourFound << " of "
              << threeFour << "), " << drumlessMeterFound << " of " << drumless << " without" << std::endl;
    EXPECT_GE (confusion.share (KeyOutcome::exact), 0.9);
    EXPECT_GE (confusion.share (KeyOutcome::exact) + confusion.share (KeyOutcome::relative), 0.97);
    EXPECT_LE (confusion.share (KeyOutcome::fifth), 0.02);
    EXPECT_GE (confusion.drumHeavyKept, 0.9 * confusion.drumHeavy);

    // The drums tell the meter: rhythm matching compares bars of the capture's own length.
    EXPECT_GE (meterFound, 0.9 * withDrums);
    EXPECT_GE (threeFourFound, 0.9 * threeFour);
    // Without drums the chord changes tell it.
    EXPECT_GE (drumlessMeterFound, 0.95 * drumless);
}

namespace
{
    /** The keys found for the captures of `set` that `wanted` picks, rendered and analysed. */
    template <typename Wanted>
    KeyConfusion keysOf (const std::vector<KeyCase>& set, Wanted wanted)
    {
        KeyConfusion confusion;
        for (const auto& c : set)
        {
            if (! wanted (c))
                continue;
            const auto features = AudioAnalyser::analyse (renderKeyCase (c, 22050.0), c.bpm);
            confusion.add (c, classifyKey (c.keyPitch, c.minor, features.tonal, features.keyPitch, features.minor));
        }
        return confusion;
    }
}

TEST (KeyDetectionQuality, MajorsThatOpenOnViKeepTheirModeAndSoDoMinorsThatOpenOnIOrVI)
{
    // The progressions whose opening chord is the other mode's tonic or leads away from
    // home: majors on vi (vi IV I V with I held, vi IV V I, vi ii V I, vi IV I vi IV V I)
    // and minors on i VI III VII, VI VII i, VI iv V i and VI iv i V. Only what sounds
    // longest, where the changes resolve and the leading tone tell them apart.
    const auto confusion = keysOf (keyEvalSet (12, 3), [] (const KeyCase& c)
        {
            const bool openOnVi = ! c.minor && c.progression >= 7;
            const bool minorOnIOrVi = c.minor && (c.progression == 0 || c.progression == 5 || c.progression == 6 || c.progression == 9);
            return openOnVi || minorOnIOrVi; });
    std::cout << "[ key evaluation, openings on vi and VI ]\n"
              << confusion.table() << std::endl;
    ASSERT_GE (confusion.total, 60);
    EXPECT_GE (confusion.share (KeyOutcome::exact), 0.9);
    EXPECT_GE (confusion.share (KeyOutcome::exact) + confusion.share (KeyOutcome::relative), 0.96);
}

TEST (KeyDetectionQuality, MajorsThatOpenOnIVAndMinorsThatOpenOnIvComeHomeToTheirTonic)
{
    // The progressions that open on the subdominant: IV V I, IV I V I, iv V i and iv i V i.
    // Their opening chord is a fifth below home, so the scale must come from the chords
    // and home from where they resolve. (49 of 50 are exact; the miss left is a plucked
    // guitar in first inversion whose IV sounds its root once a bar.)
    const auto confusion = keysOf (keyEvalSet (12, 5), [] (const KeyCase& c)
        {
            const bool onIV = ! c.minor && (c.progression == 5 || c.progression == 6);
            const bool onIv = c.minor && (c.progression == 7 || c.progression == 8);
            return onIV || onIv; });
    std::cout << "[ key evaluation, openings on IV and iv ]\n"
              << confusion.table() << std::endl;
    ASSERT_GE (confusion.total, 40);
    EXPECT_GE (confusion.share (KeyOutcome::exact), 0.9);
    EXPECT_GE (confusion.share (KeyOutcome::exact) + confusion.share (KeyOutcome::relative), 0.92);
}

TEST (KeyDetectionQuality, PluckedGuitarsUnderDrumsKeepTheirScale)
{
    // The key set's plucked guitar with drums mixed in or carrying most of the energy.
    // The snare's 210 Hz tone, the kick's tail near 50 Hz and the broadband noise of the
    // hits fed the chroma and the bass line in every key and pulled an arpeggio's scale a
    // fifth away; the key is now read from the sustained part of the capture. On this
    // seed 44 of 48 are exact and none is read in another scale (39 and 5 before).
    const auto confusion = keysOf (keyEvalSet (12, 11), [] (const KeyCase& c)
        { return c.timbre == 3 && c.drums > 0; });
    std::cout << "[ key evaluation, plucked guitars under drums ]\n"
              << confusion.table() << std::endl;
    ASSERT_EQ (confusion.total, 48);
    EXPECT_LE (confusion.counts[(size_t) KeyOutcome::fifth] + confusion.counts[(size_t) KeyOutcome::other], 1);
    EXPECT_GE (confusion.counts[(size_t) KeyOutcome::exact], 42);
}

TEST (KeyDetectionQuality, TwoBarLibraryLoopsAreReadInTheirOwnKeyNotTheSubdominant)
{
    // The library's two-bar recipes rendered here (another transposition than the
    // library's own files) and analysed as captures: the key they were built in.
    int loops = 0, exact = 0, keyOrRelative = 0;
    std::string misses;
    for (const auto& recipe : LibraryPlan::make (240))
    {
        if (! recipe.tonal() || recipe.bars != 2)
            continue;
        for (int transpose : { 2, -3 })
        {
            const auto ogg = captureOf (recipe, transpose);
            const auto audio = OggVorbisCodec::decode (ogg, OggVorbisCodec::Limits());
            const auto f = AudioAnalyser::analyse (*audio, recipe.bpm);
            const int pitch = ((recipe.keyPitch + transpose) % 12 + 12) % 12;
            const auto outcome = classifyKey (pitch, recipe.minor, f.tonal, f.keyPitch, f.minor);
            ++loops;
            exact += outcome == KeyOutcome::exact ? 1 : 0;
            keyOrRelative += outcome == KeyOutcome::exact || outcome == KeyOutcome::relative ? 1 : 0;
            if (outcome != KeyOutcome::exact)
                misses += " " + recipe.id + "(" + instrumentName (recipe.instrument) + ")" + keyName (pitch, recipe.minor) + "->" + keyName (f.keyPitch, f.minor);
        }
    }
    std::cout << "[ two-bar loops ] " << exact << " exact, " << keyOrRelative << " key or relative of " << loops << ";" << misses << std::endl;
    EXPECT_GE (exact, 0.95 * loops);
    EXPECT_GE (keyOrRelative, 0.98 * loops);
}

namespace
{
    /** Power of `hz` in `length` samples from `start`, through a Hann window (Goertzel). */
    double toneAt (const MonoAudio& audio, size_t start, size_t length, double hz)
    {
        const double w = 2.0 * M_PI * hz / audio.sampleRate;
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < length && start + i < audio.samples.size(); ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) length);
            const double s0 = window * audio.samples[start + i] + 2.0 * std::cos (w) * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2;
    }
} // namespace

TEST (KeyDetectionQuality, LibraryBassLinesEnterEveryChordOnItsRootAndSoundTheirStatedNotes)
{
    // A bass loop's stated chords are its key's only evidence. Every half bar that plays is
    // entered on its chord's root, every chord sounds at least two notes, the roots sound
    // at least as often as the thirds, every note is a tone of the chord it sits under, and
    // the rendered audio sounds each note's pitch above the chord's other two tones.
    int loops = 0, notes = 0;
    for (const auto& recipe : LibraryPlan::make (240))
    {
        if (recipe.instrument != Instrument::bass)
            continue;
        ++loops;
        const auto progression = LoopSynth::chords (recipe);
        const auto line = LoopSynth::bassLine (recipe);
        const auto audio = LoopSynth::render (recipe, 22050.0);
        const double stepSamples = 60.0 / recipe.bpm / 4.0 * audio.sampleRate;
        ASSERT_EQ (progression.size(), (size_t) recipe.bars * 2) << recipe.id;
        int roots = 0, thirds = 0, chordNotes = 0;
        for (size_t half = 0; half < progression.size(); ++half)
        {
            const auto& chord = progression[half];
            bool first = true;
            for (const auto& note : line)
            {
                if (note.step / 8 != (int) half)
                    continue;
                ++notes;
                const auto tone = std::find_if (chord.begin(), chord.end(), [&] (int n)
                    { return ((recipe.keyPitch + n - note.midi) % 12 + 12) % 12 == 0; });
                ASSERT_NE (tone, chord.end()) << recipe.id << " step " << note.step << " plays a note outside its chord";
                if (first)
                {
                    EXPECT_EQ (tone, chord.begin()) << recipe.id << " step " << note.step << " enters its half bar off the root";
                }
                first = false;
                roots += tone == chord.begin() ? 1 : 0;
                thirds += tone == chord.begin() + 1 ? 1 : 0;
                ++chordNotes;
                // 80 ms from just after the note starts: its own pitch against the chord's
                // other tones in the same octave.
                const auto start = (size_t) ((double) note.step * stepSamples + 0.003 * audio.sampleRate);
                const auto length = (size_t) (0.08 * audio.sampleRate);
                const auto hz = [] (int midi)
                { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); };
                const double own = toneAt (audio, start, length, hz (note.midi));
                for (auto other = chord.begin(); other != chord.end(); ++other)
                    if (other != tone)
                    {
                        EXPECT_GT (own, 4.0 * toneAt (audio, start, length, hz (note.midi + *other - *tone))) << recipe.id << " step " << note.step;
                    }
            }
            EXPECT_FALSE (first) << recipe.id << " sounds nothing of its chord in half bar " << half;
            // A chord ends where the next half bar holds another one (or the loop ends).
            if (half + 1 == progression.size() || progression[half + 1] != chord)
            {
                EXPECT_GE (chordNotes, 2) << recipe.id << " states the chord ending in half bar " << half << " by one note";
                chordNotes = 0;
            }
        }
        EXPECT_GE (roots, thirds) << recipe.id << " sounds its chords' thirds more often than their roots";
    }
    EXPECT_EQ (loops, 48);
    EXPECT_GT (notes, 48 * 8);
}

TEST (KeyDetectionQuality, PluckedStringsSoundInTune)
{
    // The library's pluck and the key set's guitar are one string model; a note that came
    // out sharp by the fraction of a sample its delay line could not hold put a chord's
    // upper notes a semitone up. Each note's strongest pitch, searched cent by cent.
    const struct
    {
        double rate;
        int midi;
    } cases[] = { { 22050, 60 }, { 22050, 79 }, { 22050, 88 }, { 22050, 93 }, { 44100, 55 }, { 44100, 84 }, { 44100, 91 }, { 44100, 96 } };
    for (const auto& c : cases)
    {
        MonoAudio audio;
        audio.sampleRate = c.rate;
        audio.samples.assign ((size_t) (0.5 * c.rate), 0.0f);
        uint64_t state = 0x9e3779b97f4a7c15ULL;
        const double hz = 440.0 * std::pow (2.0, (c.midi - 69) / 12.0);
        addPluckedString (audio.samples, c.rate, 0, audio.samples.size(), hz, 0.5f, 0.994f, [&]
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return (float) ((double) (state >> 11) / 4503599627370496.0 - 1.0); });
        int bestCents = 0;
        double best = 0;
        for (int cents = -60; cents <= 60; ++cents)
        {
            const double power = toneAt (audio, 0, audio.samples.size(), hz * std::pow (2.0, cents / 1200.0));
            if (power > best)
            {
                best = power;
                bestCents = cents;
            }
        }
        EXPECT_LE (std::abs (bestCents), 3) << "MIDI " << c.midi << " at " << c.rate << " Hz is " << bestCents << " cents off";
    }
}

TEST (KeyDetectionQuality, TheReplyGivesTheMeterOfADrumlessCaptureWithItsKey)
{
    RunningService service (RunningService::testConfig (240));
    const auto token = service.tokenFor ("free@quillora.local");
    auto c = service.client();
    // Chords alone, held or comped, in both meters: the reply's Loop names the key and
    // the beats per bar that the chord changes mark.
    int cases = 0;
    for (auto k : keyEvalSet (1, 11, false))
    {
        if (k.drums != 0 || cases >= 8)
            continue;
        for (int meter : { 3, 4 })
        {
            k.beatsPerBar = meter;
            auto r = requestMatches (c, token, OggVorbisCodec::encode (renderKeyCase (k, 44100.0), 0.4f, 1), k.bpm, 1);
            ASSERT_TRUE (r);
            ASSERT_EQ (r->status, 200) << r->body;
            const auto loop = json::parse (r->body).at ("Loop");
            EXPECT_EQ (loop.at ("BeatsPerBar"), meter) << k.describe();
            EXPECT_FALSE (loop.at ("Key").get<std::string>().empty()) << k.describe();
            ++cases;
        }
    }
    EXPECT_EQ (cases, 8);
}
