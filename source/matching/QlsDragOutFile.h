#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** The WAV files handed to the host on a drag: their names in the "draggedFiles" folder and
    their writing. Every method: any thread.
*/
struct QlsDragOutFile
{
    /** "<base>_<tempo>_<shift>.wav": base is the title up to its last "." (the whole title
        without one; nothing when it begins with its only "."), reduced to one safe file-name
        component and to at most maxBaseBytes; tempo as tempoText; shift as shiftText. */
    static juce::String nameFor (const juce::String& trackTitle, double targetBpm, double currentShift);

    /** The tempo in at most six significant digits, without trailing zeros or a trailing point,
        whatever the process's locale: 120 -> "120", 87.5 -> "87.5", 400/3 -> "133.333". */
    static juce::String tempoText (double bpm);

    /** The shift in hundredths of a semitone, rounded with halves to even: 2 -> "200",
        -3 -> "-300", 0.125 -> "12". */
    static juce::String shiftText (double shift);

    /** Where a loop's drag-out file lives: in a sub-folder of draggedFolder named after the loop id
        (qls::uniqueSafeFileName, one per loop), under the name of nameFor. Loops that share a
        title never share a file, while the host still shows the title's name. */
    static juce::File fileFor (const juce::File& draggedFolder,
        const juce::String& loopId,
        const juce::String& trackTitle,
        double targetBpm,
        double currentShift);

    /** True when file is a non-empty WAV made at sampleRate (any rate when sampleRate is not
        positive), so that it may be handed over again as it is. Reads the header only. */
    static bool isReusableAt (const juce::File& file, double sampleRate);

    /** The frames a drag-out file holds for a stretch of `frames` at tempo: a stretch within
        a fiftieth of a beat of whole beats holds exactly those beats (to the nearest frame).
        The stretcher rounds its length up, and a loop whose own length is not a whole number of
        frames at its tempo comes out a frame or two over its bars; a DAW would place such a
        file a frame past the next bar line on every repeat. Any other length stays. Any thread. */
    static int framesToWrite (int frames, double sampleRate, double tempo);

    /** Writes buffer (framesToWrite of it, silence after its end if that is longer) as a 16-bit
        WAV at sampleRate carrying the tempo in its acid chunk, under a hidden temporary name
        beside target, then renames it over target: nobody ever sees a half-written file at
        target. False (and target untouched) when any step fails. */
    static bool write (const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate, double tempo);

    /** Longest base name in UTF-8 bytes: with the tempo, the shift and the temporary-name suffix
        the name stays under the usual 255-byte limit. */
    static constexpr int maxBaseBytes = 180;
};
