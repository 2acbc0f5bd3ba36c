#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qsv
{

    /** Compares header names the way HTTP does: without regard to case. */
    struct CaseInsensitiveLess
    {
        bool operator() (const std::string& a, const std::string& b) const;
    };

    using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

    /** One parsed request as the connection handler hands it to a route. */
    struct HttpRequest
    {
        std::string method;
        std::string path;  // without the query string, still percent-encoded
        std::string query; // text after "?", empty when there is none
        HeaderMap headers;
        std::string body;
        std::vector<std::string> pathParams; // values of "{...}" segments of the matched route
        std::string remoteAddress;
        const std::atomic<bool>* cancel = nullptr; // set by the server once it stops waiting for this request

        std::string header (const std::string& name) const;

        /** True when the server is stopping and no longer waits for the reply: a long
            handler checks it between its steps and gives up (503). */
        bool cancelled() const { return cancel != nullptr && cancel->load(); }
    };

    struct HttpResponse
    {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;

        static HttpResponse json (int status, const std::string& body);
        static HttpResponse html (int status, const std::string& body);
        /** A JSON object {"message": text}: the shape every refusal of this service has.
            Bytes of text that are not UTF-8 are replaced, so the reply is always valid. */
        static HttpResponse message (int status, const std::string& text);
        static HttpResponse redirect (const std::string& location);
    };

    const char* statusText (int status);

} // namespace qsv
