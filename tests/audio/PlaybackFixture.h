#pragma once

#include "plugin/QlsProcessor.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace qls::test
{
    /** A processor in a temporary home, driven block by block along a scripted host timeline,
        with a loopback server for the loops it previews.

        Test loops are ramps: sample i holds (i + 1) / 2^19 on channel 0 and its negative on
        channel 1, exact in a float, so with the volume at 0 dB and a silent host every output
        sample tells which preview sample was mixed there (-1 for none).
    */
    struct PlaybackFixture : public ::testing::Test
    {
        PlaybackFixture()
        {
            processor = std::make_unique<QlsProcessor>();
            processor->setPlayHead (&playHead);
            settings().setValue ("playVolume", 0.0);
            settings().setValue ("normaliseMatches", false);
            playback().housekeeping();
            prepare (48000.0, 512);
        }

        ~PlaybackFixture() override { processor.reset(); }

        //==============================================================================
        void prepare (double rate, int block)
        {
            sampleRate = rate;
            blockSize = block;
            processor->prepareToPlay (rate, block);
            host.setSize (2, block);
        }

        void transport (double newBpm, double ppq, int numerator = 4, int denominator = 4)
        {
            bpm = newBpm;
            startPpq = ppq;
            timeSignature = { numerator, denominator };
            timelineSample = 0;
        }

        double currentPpq() const { return startPpq + (double) timelineSample / sampleRate * bpm / 60.0; }

        /** One block of silent host audio at the current timeline position; the timeline moves
            on only while the host plays. */
        void runBlock (bool playing = true)
        {
            playHead.set (bpm, currentPpq(), playing, timeSignature.first, timeSignature.second);
            host.clear();
            processor->processBlock (host, midi);

            if (playing)
                timelineSample += blockSize;
        }

        /** Runs blocks, letting the message loop and the worker run between them, until
            `condition` holds. */
        bool runUntil (const std::function<bool()>& condition, bool playing = true, int timeoutMs = 20000)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                    return false;

                runBlock (playing);
                drainMessageLoop();
                juce::Thread::sleep (1);
            }

            return true;
        }

        //==============================================================================
        static constexpr float rampScale = 524288.0f;

        static std::unique_ptr<juce::AudioBuffer<float>> ramp (int length)
        {
            auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, length);

            for (int i = 0; i < length; ++i)
            {
                buffer->setSample (0, i, (float) (i + 1) / rampScale);
                buffer->setSample (1, i, -(float) (i + 1) / rampScale);
            }

            return buffer;
        }

        /** The preview sample mixed at `index` of the last block, or -1 for silence. */
        int mixedAt (int index) const { return juce::roundToInt (host.getSample (0, index) * rampScale) - 1; }

        /** Where the preview's read position lies for a host at `ppq` with loop length `loopQuarters`. */
        int expectedStart (double ppq, double loopQuarters, double atBpm, int length) const
        {
            auto start = juce::roundToInt (std::fmod (ppq, loopQuarters) * 60.0 / atBpm * sampleRate) % length;
            return start < 0 ? start + length : start;
        }

        int beatsToSamples (double beats, double atBpm, double rate) const { return juce::roundToInt (beats * 60.0 / atBpm * rate); }

        /** Hands a buffer to the audio thread as the worker does. */
        void handOver (std::unique_ptr<juce::AudioBuffer<float>> buffer) { playback().sendBufferToPlayback (std::move (buffer), false); }

        /** Hands over a ramp and runs blocks until it plays. */
        bool startRamp (int length, bool playing = true)
        {
            handOver (ramp (length));
            return runUntil ([this]
                { return playback().getState() == PlaybackState::playing && ! playback().isBufferPending(); },
                playing);
        }

        //==============================================================================
        /** Scripts the server to answer `path` with `buffer` encoded in `format`. */
        juce::String serve (const std::string& path, const juce::AudioBuffer<float>& buffer, double rate, const juce::String& format = "wav")
        {
            juce::MemoryBlock bytes;
            std::unique_ptr<juce::AudioFormat> audioFormat;
            int bits = 16;

            if (format == "wav")
            {
                audioFormat = std::make_unique<juce::WavAudioFormat>();
                bits = 32;
            }
            else if (format == "aiff")
                audioFormat = std::make_unique<juce::AiffAudioFormat>();
            else if (format == "flac")
                audioFormat = std::make_unique<juce::FlacAudioFormat>();
            else
                audioFormat = std::make_unique<juce::OggVorbisAudioFormat>();

            {
                auto* stream = new juce::MemoryOutputStream (bytes, false);
                std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (stream, rate, (unsigned int) buffer.getNumChannels(), bits, {}, format == "ogg" ? 5 : 0));

                if (writer == nullptr)
                {
                    delete stream;
                    ADD_FAILURE() << "no writer for " << format;
                    return {};
                }

                writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            }

            server.on ("GET", path, ScriptedReply::text (std::string ((const char*) bytes.getData(), bytes.getSize()), 200, "application/octet-stream"));
            return server.baseUrl() + juce::String (path).substring (1);
        }

        /** Asks for a preview as a result row does; the row's play states land in `rowStates`. */
        void request (const juce::String& loopId, const juce::String& url, double loopBpm, double semitones = 0.0, std::vector<qls::UiPlayState>* row = nullptr)
        {
            auto* states = row != nullptr ? row : &rowStates;
            playback().requestPreview (
                loopId, url, loopBpm, false, semitones, [states] (qls::UiPlayState s)
                { states->push_back (s); },
                [this] (float p)
                { progressSeen.push_back (p); });
        }

        /** Runs blocks until the n-th prepared buffer plays, stretched to its end. */
        bool waitForPreview (int handOvers, bool playing = true)
        {
            return runUntil ([this, handOvers]
                { return logged ("New buffer and play instruction passed to playback engine") >= handOvers
                      && ! playback().isBufferPending() && playback().getState() == PlaybackState::playing
                      && playback().isCurrentBufferComplete(); },
                playing);
        }

        /** Lines of the plug-in's log holding `fragment`. */
        int logged (const juce::String& fragment) const { return countOccurrences (home.logFile().loadFileAsString(), fragment); }

        int currentLength() { return playback().getCurrentBuffer() != nullptr ? playback().getCurrentBuffer()->getNumSamples() : -1; }

        QlsPlayback& playback() { return processor->getContext().playback(); }
        QlsSettings& settings() { return processor->getContext().settings(); }
        QlsRecorder& recorder() { return processor->getContext().recorder(); }

        TempHome home;
        LoopbackServer server;
        ScriptedPlayHead playHead;
        std::unique_ptr<QlsProcessor> processor;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> host;
        double sampleRate = 48000.0;
        int blockSize = 512;
        double bpm = 120.0;
        double startPpq = 0.0;
        std::pair<int, int> timeSignature { 4, 4 };
        juce::int64 timelineSample = 0;
        std::vector<qls::UiPlayState> rowStates;
        std::vector<float> progressSeen;
    };
}
