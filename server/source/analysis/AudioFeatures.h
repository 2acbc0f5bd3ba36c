#pragma once

#include <array>
#include <string>
#include <vector>

namespace qsv
{

    /** What the matcher compares: the same analysis runs on library loops (once,
        when the library is made) and on every uploaded capture. */
    struct AudioFeatures
    {
        std::array<float, 12> chroma {};      // pitch-class energy, C first, unit length
        std::array<float, 12> bassChroma {};  // pitch class of each frame's lowest note, unit length
        std::array<float, 12> firstChroma {}; // chroma of the opening bar, unit length
        std::array<float, 12> lastChroma {};  // chroma of the closing bar, unit length
        // Onset strength on the 16th-note steps of one bar, counted from the capture's
        // start at the sent tempo: kick band, then snare/body, then hats. A 3/4 bar uses
        // the first 12 steps of each band.
        std::array<float, 48> rhythm {};
        int beatsPerBar = 4; // 3 or 4, from the pattern's own periodicity
        int keyPitch = 0;    // 0 = C .. 11 = B
        bool minor = false;
        float keyStrength = 0.0f;   // correlation of the chroma with the best key profile
        float flatness = 0.0f;      // mean spectral flatness: high for noise and drums
        float harmonicShare = 0.0f; // share of the tonal band's energy that is harmonic (sustained), not percussive
        float harmonicity = 0.0f;   // share of the harmonic part's energy that sits in spectral peaks
        float tuningOffset = 0.0f;  // semitones from equal temperament at A440, -0.5 .. 0.5
        bool tonal = false;
        bool tuned = false;

        // The harmony beat by beat, counted from the capture's start (a bar line): each
        // beat's chroma and the pitch classes of its lowest notes, from the sustained part
        // as the key's chroma is, and the chroma of the whole sound (all unit length, zero
        // for a silent beat). The first two tell home within a scale, the third the meter
        // without drums; a library loop's analysis is made once and needs none of them, so
        // they are not stored.
        std::vector<std::array<float, 12>> beatChroma, beatBass, meterChroma;
        std::vector<float> beatAccent; // onset strength of each beat, all bands
    };

    /** Key text as the plug-in parses it: "C", "C#", ..., minor keys with "m" ("C#m"). */
    std::string keyName (int pitch, bool minor);

} // namespace qsv
