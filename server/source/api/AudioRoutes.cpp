/*
 * Sends the library's audio files, each loaded whole into memory. Both handlers find the entry
 * through entryFor and load it through readFile; full puts the signature and ownership checks
 * between the two, so the file is opened only after both pass. The signed query takes the place of
 * a session there: no access token is read.
 */
#include "AudioRoutes.h"

#include "../app/Clock.h"
#include "../http/FormParser.h"
#include "RequestFields.h"

#include <fstream>
#include <sstream>

namespace qsv
{

    namespace
    {
        std::optional<std::string> readFile (const std::string& path)
        {
            // Only a failure to open counts as missing; an empty file gives an empty string.
            std::ifstream in (path, std::ios::binary);
            if (! in)
                return std::nullopt;
            std::ostringstream out;
            out << in.rdbuf();
            return out.str();
        }
    } // namespace

    AudioRoutes::AudioRoutes (ServiceContext& c)
        : context (c)
    {
    }

    void AudioRoutes::addTo (Router& router)
    {
        router.add ("GET", "/audio/preview/{file}", [this] (const HttpRequest& r)
            { return preview (r); });
        router.add ("GET", "/audio/full/{file}", [this] (const HttpRequest& r)
            { return full (r); });
    }

    const LoopEntry* AudioRoutes::entryFor (const std::string& fileName, const std::string& extension) const
    {
        // The length test comes first because the subtraction would wrap for a shorter name.
        // "ab12.wav" with ".wav" compares from position 8 - 4 = 4 and looks up "ab12"; a bare
        // ".wav" is refused.
        if (fileName.size() <= extension.size() || fileName.compare (fileName.size() - extension.size(), extension.size(), extension) != 0)
            return nullptr;
        return context.library.find (fileName.substr (0, fileName.size() - extension.size()));
    }

    HttpResponse AudioRoutes::preview (const HttpRequest& request)
    {
        const auto* entry = entryFor (request.pathParams.at (0), ".ogg");
        if (entry == nullptr)
            return HttpResponse::message (404, "Unknown loop");
        auto bytes = readFile (context.library.previewPath (*entry));
        if (! bytes)
            return HttpResponse::message (404, "Audio file missing");
        HttpResponse r;
        r.contentType = "audio/ogg";
        r.body = std::move (*bytes);
        return r;
    }

    HttpResponse AudioRoutes::full (const HttpRequest& request)
    {
        const auto* entry = entryFor (request.pathParams.at (0), ".wav");
        if (entry == nullptr)
            return HttpResponse::message (404, "Unknown loop");
        const auto query = FormParser::parse (request.query);
        if (! query)
            return HttpResponse::message (400, "Malformed query string");
        // An absent parameter reads as empty text, so absent and empty are treated alike.
        auto field = [&] (const char* name)
        { auto it = query->find (name); return it == query->end() ? std::string() : it->second; };
        const auto userId = parseInteger (field ("u"), 1, INT64_MAX / 2);
        const auto expires = parseInteger (field ("e"), 0, INT64_MAX / 2);
        // The order matters: both numbers are known to be present before they are dereferenced for
        // the signature check.
        if (! userId || ! expires || ! context.signer.verify (entry->recipe.id, *userId, *expires, field ("s"), nowMs()))
            return HttpResponse::message (403, "This address is not valid or has expired");
        // Ownership is looked up on each download, so an address signed earlier stops working once
        // the account no longer owns the loop.
        if (context.store.ownedLoops (*userId).count (entry->recipe.id) == 0)
            return HttpResponse::message (403, "The loop is not owned by this account");

        auto bytes = readFile (context.library.fullPath (*entry));
        if (! bytes)
            return HttpResponse::message (404, "Audio file missing");
        HttpResponse r;
        r.contentType = "audio/wav";
        r.body = std::move (*bytes);
        return r;
    }

} // namespace qsv
