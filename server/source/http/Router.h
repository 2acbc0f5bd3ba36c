#pragma once

#include "HttpTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace qsv
{

    /** Maps method and path to a handler. A route segment "{name}" matches any one
        path segment, whose percent-decoded value is handed to the handler in
        HttpRequest::pathParams. Registration happens before the server starts;
        dispatch is then read-only and safe from any thread. */
    class Router
    {
    public:
        using Handler = std::function<HttpResponse (const HttpRequest&)>;

        void add (const std::string& method, const std::string& pattern, Handler handler);

        /** Any thread. Unknown paths give 404, known paths with another method 405,
            both as JSON messages. */
        HttpResponse dispatch (HttpRequest& request) const;

    private:
        struct Route
        {
            std::string method;
            std::vector<std::string> segments;
            Handler handler;
        };

        std::vector<Route> routes;
    };

    std::vector<std::string> splitPath (const std::string& path);

} // namespace qsv
