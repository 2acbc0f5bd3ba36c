/*
 * Splits paths into segments and hands a request to the first route whose segment count, literals
 * and method all fit. Placeholder values travel to the handler in request.pathParams, which is why
 * dispatch takes a non-const request. Routes are tried in the order add stored them, so an earlier
 * pattern hides a later one that fits the same request.
 */
#include "Router.h"

#include "FormParser.h"

namespace qsv
{

    std::vector<std::string> splitPath (const std::string& path)
    {
        std::vector<std::string> out;
        std::string current;
        for (char c : path)
        {
            if (c == '/')
            {
                // Empty segments are dropped, so "/a//b/" and "a/b" both give two segments and "/"
                // gives none.
                if (! current.empty())
                    out.push_back (current);
                current.clear();
            }
            else
            {
                current += c;
            }
        }
        if (! current.empty())
            out.push_back (current);
        return out;
    }

    void Router::add (const std::string& method, const std::string& pattern, Handler handler)
    {
        routes.push_back ({ method, splitPath (pattern), std::move (handler) });
    }

    HttpResponse Router::dispatch (HttpRequest& request) const
    {
        const auto segments = splitPath (request.path);
        bool pathKnown = false;

        for (const auto& route : routes)
        {
            if (route.segments.size() != segments.size())
                continue;

            std::vector<std::string> params;
            bool matches = true;
            for (size_t i = 0; i < segments.size() && matches; ++i)
            {
                const auto& want = route.segments[i];
                if (want.size() > 1 && want.front() == '{' && want.back() == '}')
                {
                    std::string decoded;
                    // A bad escape ends the search at once, before the method or a later route is
                    // looked at.
                    if (! FormParser::percentDecode (segments[i], decoded, false))
                        return HttpResponse::message (400, "Malformed path");
                    params.push_back (decoded);
                }
                else if (want != segments[i])
                {
                    matches = false;
                }
            }

            if (! matches)
                continue;

            pathKnown = true;
            // A GET route also answers HEAD. After other mismatches the search goes on, since the
            // same path may be registered again for another method.
            if (route.method != request.method && ! (route.method == "GET" && request.method == "HEAD"))
                continue;

            request.pathParams = std::move (params);
            return route.handler (request);
        }

        if (pathKnown)
            return HttpResponse::message (405, "Method not allowed");
        return HttpResponse::message (404, "Not found");
    }

} // namespace qsv
