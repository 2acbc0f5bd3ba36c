#pragma once

#include "support/TestLogin.h"

#include "account/SessionRig.h"
#include "matching/QlsMatcher.h"
#include "service/QlsFilterHolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace qls::test
{
    /** A matcher with a logged-in session, its own job pool and filters, around a loopback server
        that plays a healthy service. */
    struct MatcherRig
    {
        static constexpr const char* matchPath = "/api/v5/getRecommendations";

        SessionRig session;
        QlsAsync pool;
        QlsFilterHolder filters;
        QlsMatcher matcher { session.service.api, pool, session.service.settings, session.user, filters };

        explicit MatcherRig (int subscription = QuilloraUserData::active, bool guest = false)
        {
            scriptAccountService (session.server());

            completeTestLogin (session.control, guest, subscription, 0);
        }

        ~MatcherRig() { pool.shutdown(); }

        LoopbackServer& server() { return session.server(); }
        QlsSettings& settings() { return session.service.settings; }
        juce::File outgoing() const { return session.home.documents().getChildFile ("Quillora/outgoing"); }

        void scriptMatches (ScriptedReply reply) { server().on ("POST", matchPath, std::move (reply)); }
        size_t matchRequests() { return server().requestsTo (matchPath).size(); }

        void setMode (MatchMode mode)
        {
            auto choices = filters.getChoices();
            choices.matchMode = (int) mode;
            filters.setChoices (choices);
        }

        /** A stereo capture: a 220 Hz sine with the given peak, `seconds` long, at the start of a
            longer buffer the way the recorder hands one over. */
        static std::unique_ptr<juce::AudioBuffer<float>> capture (double seconds, float peak, double rate = 48000.0)
        {
            const auto samples = (int) std::lround (seconds * rate);
            auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, samples + 4800);
            buffer->clear();

            for (int i = 0; i < samples; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    buffer->setSample (channel, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate + channel));

            return buffer;
        }

        void start (double seconds, float peak = 0.5f, double rate = 48000.0, double bpm = 120.0)
        {
            matcher.startMatch (capture (seconds, peak, rate), (int) std::lround (seconds * rate), rate, bpm);
        }

        /** Pumps messages until the matcher leaves `matching` (results are published on the message
            thread); true when it did. */
        bool waitWhileMatching (int timeoutMs = 20000)
        {
            return runMessageLoopUntil ([this]
                { return ! matcher.isMatching(); },
                timeoutMs);
        }

        juce::Array<juce::File> uploadFiles() const { return outgoing().findChildFiles (juce::File::findFiles, false, "*"); }

        /** Sample count, channel count and peak of an Ogg Vorbis file, decoded by JUCE's reader. */
        struct Decoded
        {
            bool ok = false;
            juce::int64 samples = 0;
            int channels = 0;
            double sampleRate = 0.0;
            float peak = 0.0f;
        };

        static Decoded decode (const juce::File& file)
        {
            juce::OggVorbisAudioFormat format;
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));

            if (reader == nullptr)
                return {};

            Decoded d { true, reader->lengthInSamples, (int) reader->numChannels, reader->sampleRate, 0.0f };
            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                d.peak = juce::jmax (d.peak, audio.getMagnitude (channel, 0, audio.getNumSamples()));

            return d;
        }
    };

    /** A match reply: the uploaded loop in D major, matches in B major and A minor, each with
        waveform values. */
    inline ScriptedReply twoMatchesReply (const std::string& loopKey = "D")
    {
        return ScriptedReply::json (R"({"matchHistoryId":"MH-1","Loop":{"Key":")" + loopKey + R"(","Tuned":true},
            "Matches":[{"LoopId":"L1","TrackTitle":"One","Key":"B","Tuned":true,"Shift":4,"WaveGraphData":[0.5,0.25]},
                       {"LoopId":"L2","TrackTitle":"Two","Key":"Am","Tuned":true,"Shift":-1,"WaveGraphData":[0.1]}]})");
    }
}
