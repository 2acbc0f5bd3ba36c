#include "QlsDragOutFile.h"

#include "core/QlsSafeFileName.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace
{
    /** The base of the file name: the title up to, not including, its last ".", made safe. */
    juce::String baseNameOf (const juce::String& title)
    {
        const auto lastDot = title.lastIndexOfChar ('.');
        const auto base = lastDot < 0 ? title : title.substring (0, lastDot);

        if (base.isEmpty())
            return {};

        // Cut on a character boundary: a name of long UTF-8 sequences can exceed 255 bytes well
        // before it has many characters.
        const auto safe = qls::safeFileName (base);
        juce::String cut;
        size_t bytes = 0;

        for (auto p = safe.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            bytes += juce::CharPointer_UTF8::getBytesRequiredFor (c);

            if (bytes > (size_t) QlsDragOutFile::maxBaseBytes)
                break;

            cut += juce::String::charToString (c);
        }

        return cut;
    }

    /** The number of whole beats in buffer at tempo, at least one: an acid chunk whose fields
        other than the tempo are all zero is left out of the file by JUCE's writer. */
    int beatsIn (const juce::AudioBuffer<float>& buffer, double sampleRate, double tempo)
    {
        const auto beats = buffer.getNumSamples() / sampleRate * tempo / 60.0;
        return std::isfinite (beats) ? juce::jmax (1, (int) std::lround (beats)) : 1;
    }
}

//==============================================================================
juce::String QlsDragOutFile::nameFor (const juce::String& trackTitle, double targetBpm, double currentShift)
{
    return baseNameOf (trackTitle) + "_" + tempoText (targetBpm) + "_" + shiftText (currentShift) + ".wav";
}

juce::File QlsDragOutFile::fileFor (const juce::File& draggedFolder,
    const juce::String& loopId,
    const juce::String& trackTitle,
    double targetBpm,
    double currentShift)
{
    return draggedFolder.getChildFile (qls::uniqueSafeFileName (loopId)).getChildFile (nameFor (trackTitle, targetBpm, currentShift));
}

bool QlsDragOutFile::isReusableAt (const juce::File& file, double sampleRate)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return false;

    if (sampleRate <= 0.0)
        return true;

    // A file made at another rate would play at the wrong speed and pitch in the host.
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr && reader->sampleRate == sampleRate;
}

juce::String QlsDragOutFile::tempoText (double bpm)
{
    // "%g" with six digits, but independent of the host's C locale (a decimal comma would
    // change the name between hosts).
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text.precision (6);
    text << bpm;
    return text.str();
}

juce::String QlsDragOutFile::shiftText (double shift)
{
    // nearbyint in the default rounding mode rounds halves to even; the cast drops a "-0".
    return juce::String ((juce::int64) std::nearbyint (shift * 100.0));
}

int QlsDragOutFile::framesToWrite (int frames, double sampleRate, double tempo)
{
    if (frames <= 0 || ! (sampleRate > 0.0) || ! (tempo > 0.0))
        return frames;

    const auto beats = frames / sampleRate * tempo / 60.0;
    const auto whole = std::round (beats);

    if (whole < 1.0 || std::abs (beats - whole) > 0.02)
        return frames;

    // One division of two products keeps whole-number cases exact (4 beats at 120 bpm and
    // 48 kHz is 96000 frames).
    return (int) std::lround (whole * 60.0 * sampleRate / tempo);
}

bool QlsDragOutFile::write (const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate, double tempo)
{
    if (target == juce::File() || buffer.getNumChannels() <= 0)
        return false;

    // Destroyed without being renamed on every failure, which removes the partial file.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 32768);

        if (! stream->openedOk())
            return false;

        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::acidTempo, tempoText (tempo));
        metadata.set (juce::WavAudioFormat::acidBeats, juce::String (beatsIn (buffer, sampleRate, tempo)));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
            juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels()), 16, metadata, 0));

        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        const auto frames = framesToWrite (buffer.getNumSamples(), sampleRate, tempo);

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, juce::jmin (frames, buffer.getNumSamples())))
            return false;

        if (frames > buffer.getNumSamples())
        {
            juce::AudioBuffer<float> silence (buffer.getNumChannels(), frames - buffer.getNumSamples());
            silence.clear();

            if (! writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()))
                return false;
        }
    } // the writer's destruction completes the header, flushes and closes the file

    return temporary.getFile().getSize() > 0 && temporary.overwriteTargetFileWithTemporary();
}
