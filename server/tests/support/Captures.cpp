/*
 * Renders a loop recipe, repeats it whole until it is long enough and encodes it to Ogg Vorbis;
 * such bytes can then be posted as the file part of a match request. The request starts from
 * default form fields that depend on the mode, and the caller's extra fields are laid over them
 * before the body is built.
 */
#include "Captures.h"

#include "audio/OggVorbisCodec.h"
#include "library/LoopSynth.h"

namespace qsv::test
{

    std::string captureOf (const LoopRecipe& recipe, int transpose, double minimumSeconds)
    {
        const auto once = LoopSynth::render (recipe, 48000.0, transpose);
        MonoAudio capture;
        capture.sampleRate = once.sampleRate;
        // Only whole copies are appended, so a 3 s loop becomes 9 s instead of being cut at 8.
        while (capture.seconds() < minimumSeconds)
            capture.samples.insert (capture.samples.end(), once.samples.begin(), once.samples.end());
        return OggVorbisCodec::encode (capture, 0.4f, 2);
    }

    httplib::Result requestMatches (httplib::Client& client, const std::string& token, const std::string& ogg, int bpm, int mode,
        const std::vector<std::pair<std::string, std::string>>& extraFields)
    {
        Multipart m;
        m.fields.push_back ({ "feature-name", mode == 1 ? "harmony" : "rhythm" });
        if (mode == 1)
            m.fields.push_back ({ "Percussive", "Nonpercussive" });
        if (mode == 3)
            m.fields.push_back ({ "Percussive", "Percussive" });
        m.fields.push_back ({ "limit", "20" });
        m.fields.push_back ({ "BPM", std::to_string (bpm) });
        m.fields.push_back ({ "version", "v2.0.5" });
        m.fields.push_back ({ "analytics_hostInfo", "Test Host" });
        if (mode == 1)
            m.fields.push_back ({ "shift", "[-5,6]" });
        for (const auto& f : extraFields)
        {
            // A field given here replaces the default of the same name.
            bool replaced = false;
            // Extras that match nothing join m.fields and are searched too, so a name given twice
            // in extraFields ends with its last value.
            for (auto& existing : m.fields)
                if (existing.first == f.first)
                {
                    existing.second = f.second;
                    replaced = true;
                }
            if (! replaced)
                m.fields.push_back (f);
        }
        m.files.push_back ({ "File", "Quil.ogg", "audio/ogg", ogg });
        return client.Post ("/api/v5/getRecommendations", tokenHeader (token), m.body(), m.contentType());
    }

} // namespace qsv::test
