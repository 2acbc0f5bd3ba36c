/*
 * Turns an uploaded capture into a list of fitting library loops. getRecommendations goes from
 * cheap steps to costly ones: it authenticates, checks the fields with queryOf and
 * parseShiftRange, then decodes, analyses and matches, so a bad field is refused before any audio
 * work. A finished match is recorded in the store under a new history id, which the reply and each
 * loop in it carry.
 */
#include "MatchRoutes.h"

#include "../analysis/AudioAnalyser.h"
#include "../app/Clock.h"
#include "../audio/OggVorbisCodec.h"
#include "../security/Crypto.h"
#include "AccountRoutes.h"

namespace qsv
{

    MatchRoutes::MatchRoutes (ServiceContext& c)
        : context (c)
    {
    }

    void MatchRoutes::addTo (Router& router)
    {
        router.add ("POST", "/api/v5/getRecommendations", [this] (const HttpRequest& r)
            { return getRecommendations (r); });
    }

    HttpResponse MatchRoutes::stopping()
    {
        return HttpResponse::message (503, "The service is stopping");
    }

    // `down` and `up` are written only once the whole text is valid. "[-5,6]" has the inner text
    // "-5,6" and gives -5 and 6; "[1,6]" fails because the first number may not exceed 0. The
    // shortest valid text, "[0,0]", sets the minimum of 5 characters.
    bool MatchRoutes::parseShiftRange (const std::string& text, int& down, int& up)
    {
        if (text.size() < 5 || text.front() != '[' || text.back() != ']')
            return false;
        const auto inner = text.substr (1, text.size() - 2);
        const auto comma = inner.find (',');
        if (comma == std::string::npos)
            return false;
        const auto a = parseInteger (inner.substr (0, comma), -12, 0);
        const auto b = parseInteger (inner.substr (comma + 1), 0, 12);
        if (! a || ! b)
            return false;
        down = (int) *a;
        up = (int) *b;
        return true;
    }

    std::optional<MatchQuery> MatchRoutes::queryOf (const RequestFields& fields, HttpResponse& error)
    {
        MatchQuery query;
        const auto feature = fields.text ("feature-name");
        const auto percussive = fields.text ("Percussive");
        if (! feature || (*feature != "harmony" && *feature != "rhythm"))
        {
            error = HttpResponse::message (400, "feature-name must be harmony or rhythm");
            return std::nullopt;
        }
        if (percussive && *percussive != "Percussive" && *percussive != "Nonpercussive")
        {
            error = HttpResponse::message (400, "Percussive must be Percussive or Nonpercussive");
            return std::nullopt;
        }
        if (*feature == "harmony")
        {
            if (percussive && *percussive == "Percussive")
            {
                error = HttpResponse::message (400, "Harmony matching is for non-percussive captures");
                return std::nullopt;
            }
            query.mode = MatchMode::harmony;
        }
        else
        {
            // A missing Percussive field counts as non-percussive: rhythm alone gives
            // MatchMode::rhythm, rhythm with "Percussive" gives MatchMode::drums.
            query.mode = percussive && *percussive == "Percussive" ? MatchMode::drums : MatchMode::rhythm;
        }

        // The default passes through the same parser as a sent value; 0 and 101 are refused, not
        // clamped.
        const auto limit = parseInteger (fields.text ("limit").value_or ("20"), 1, 100);
        if (! limit)
        {
            error = HttpResponse::message (400, "limit must be a whole number from 1 to 100");
            return std::nullopt;
        }
        query.limit = (size_t) *limit;

        if (const auto shift = fields.text ("shift"))
        {
            if (! parseShiftRange (*shift, query.shiftDown, query.shiftUp))
            {
                error = HttpResponse::message (400, "shift must look like [-5,6]");
                return std::nullopt;
            }
        }

        // The group is created in the innermost loop, so a field holding nothing but commas adds
        // no filter at all instead of an empty one.
        for (const char* group : { "Mood", "Instrument", "Style", "Era" })
            if (const auto v = fields.text (group))
                for (const auto& value : splitList (*v))
                    query.filters[group].insert (value);
        return query;
    }

    HttpResponse MatchRoutes::getRecommendations (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();

        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto query = queryOf (*fields, error);
        if (! query)
            return error;
        // A missing BPM becomes an empty text, which parseInteger refuses, so one check covers
        // absent, malformed and out-of-range values.
        const auto bpm = parseInteger (fields->text ("BPM").value_or (""), 20, 400);
        if (! bpm)
            return HttpResponse::message (400, "BPM must be a whole number from 20 to 400");
        const auto* file = fields->file ("File");
        if (file == nullptr)
            return HttpResponse::message (400, "Missing file part: File");

        // Decoding and analysing a long capture are the slow steps of the service: a
        // stopping server should not wait for them, so each is skipped once it gives up.
        if (request.cancelled())
            return stopping();
        OggVorbisCodec::Limits limits;
        limits.maxSeconds = maxCaptureSeconds;
        std::string refusal;
        const auto audio = OggVorbisCodec::decode (file->data, limits, &refusal);
        // `refusal` separates two cases: left empty, the data is not Ogg Vorbis (415); filled, it
        // holds the reason the audio was turned down (422).
        if (! audio)
            return refusal.empty() ? HttpResponse::message (415, "The upload is not Ogg Vorbis audio") : HttpResponse::message (422, refusal);
        if (audio->seconds() < 1.0)
            return HttpResponse::message (422, "The upload is shorter than one second");

        if (request.cancelled())
            return stopping();
        const auto features = AudioAnalyser::analyse (*audio, (double) *bpm);
        // The last point to stop before anything is stored: a request given up here leaves no
        // history entry.
        if (request.cancelled())
            return stopping();
        // queryOf does not read the tempo, so it is added to a copy of the query here.
        auto tempoQuery = *query;
        tempoQuery.bpm = (double) *bpm;
        const auto matches = context.matcher.match (features, tempoQuery);

        const std::string historyId = Crypto::randomHex (12);
        const std::string captureKey = features.tonal ? keyName (features.keyPitch, features.minor) : std::string();
        // One timestamp serves the history entry and every loop in the reply, so the two agree.
        const int64_t now = nowMs();
        context.store.putMatchHistory (historyId, user->id, now,
            nlohmann::json { { "key", captureKey }, { "bpm", *bpm }, { "matches", matches.size() } }.dump());

        const auto view = LoopPresenter::viewFor (context.store, user->id);
        // Starting as an array keeps "Matches" at [] when nothing fits; a default json value would
        // be written as null.
        nlohmann::json list = nlohmann::json::array();
        // The braces fill Placement in the order of its fields. Distance and shift are both
        // doubles, so swapping those fields in the struct would mix them up here without a compile
        // error.
        for (const auto& m : matches)
            list.push_back (context.presenter.loop (*m.loop, view, { m.distance, (double) m.shift, historyId, now }));

        nlohmann::json reply { { "matchHistoryId", historyId },
            { "Loop", { { "Key", captureKey }, { "Tuned", features.tuned }, { "BeatsPerBar", features.beatsPerBar } } },
            { "Matches", list } };
        return HttpResponse::json (200, reply.dump());
    }

} // namespace qsv
