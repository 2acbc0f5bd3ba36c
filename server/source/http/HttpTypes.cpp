/*
 * Compares header names, builds replies and maps status codes to reason phrases. The comparison
 * orders the header map of a request, so lookups through it ignore case. The reply builders start
 * from a default HttpResponse, which is status 200 with a JSON content type, and change just what
 * differs; message() builds its text and goes through json().
 */
#include "HttpTypes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace qsv
{

    bool CaseInsensitiveLess::operator() (const std::string& a, const std::string& b) const
    {
        // Two names of which neither sorts first are one key to the map, so "Host" and "host"
        // share an entry. The casts matter because std::tolower is undefined for negative char
        // values.
        return std::lexicographical_compare (a.begin(), a.end(), b.begin(), b.end(), [] (char x, char y)
            { return std::tolower ((unsigned char) x) < std::tolower ((unsigned char) y); });
    }

    std::string HttpRequest::header (const std::string& name) const
    {
        // find() leaves the map unchanged, where operator[] would insert. A missing header and one
        // with an empty value both come back as an empty string.
        auto it = headers.find (name);
        return it == headers.end() ? std::string() : it->second;
    }

    // The body must already be serialised JSON; it is copied in unchecked.
    HttpResponse HttpResponse::json (int status, const std::string& body)
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        return r;
    }

    HttpResponse HttpResponse::html (int status, const std::string& body)
    {
        HttpResponse r;
        r.status = status;
        r.contentType = "text/html; charset=utf-8";
        r.body = body;
        return r;
    }

    HttpResponse HttpResponse::message (int status, const std::string& text)
    {
        // A message may quote the request (a field's name), which need not be UTF-8: the
        // writer replaces such bytes with U+FFFD, where it would otherwise throw and turn
        // the refusal into a 500.
        return json (status, nlohmann::json { { "message", text } }.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    HttpResponse HttpResponse::redirect (const std::string& location)
    {
        HttpResponse r;
        // 303 tells the client to fetch the location with GET, whatever method it used before.
        r.status = 303;
        r.contentType = "text/plain";
        r.headers.emplace_back ("Location", location);
        return r;
    }

    const char* statusText (int status)
    {
        switch (status)
        {
            case 100:
                return "Continue";
            case 200:
                return "OK";
            case 300:
                return "Multiple Choices";
            case 303:
                return "See Other";
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            case 403:
                return "Forbidden";
            case 404:
                return "Not Found";
            case 405:
                return "Method Not Allowed";
            case 408:
                return "Request Timeout";
            case 409:
                return "Conflict";
            case 411:
                return "Length Required";
            case 413:
                return "Payload Too Large";
            case 415:
                return "Unsupported Media Type";
            case 422:
                return "Unprocessable Entity";
            case 429:
                return "Too Many Requests";
            case 431:
                return "Request Header Fields Too Large";
            case 500:
                return "Internal Server Error";
            case 503:
                return "Service Unavailable";
            default:
                // Unlisted codes get a placeholder, so the result is never null.
                return "Status";
        }
    }

} // namespace qsv
