#pragma once

#include "../http/HttpTypes.h"
#include "../http/MultipartParser.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qsv
{

    /** The fields of a request, wherever the client put them: a multipart or
        form-encoded body (GET requests included: the plug-in sends its page
        parameters in a GET body) and the query string. A field in the body wins over
        the same field in the query. */
    class RequestFields
    {
    public:
        /** Empty when the body is malformed or a field is too long; `error` then holds
            the 400/413 answer. */
        static std::optional<RequestFields> parse (const HttpRequest& request, HttpResponse& error);

        std::optional<std::string> text (const std::string& name) const;
        const MultipartPart* file (const std::string& name) const;
        const std::map<std::string, std::string>& all() const { return fields; }

        static constexpr size_t maxFieldBytes = 4096;

    private:
        std::map<std::string, std::string> fields;
        std::vector<MultipartPart> files;
    };

    /** Strict decimal integer in [lo, hi]; empty for anything else ("12abc", "", "1e3"). */
    std::optional<long long> parseInteger (const std::string& text, long long lo, long long hi);

    /** Values of a comma-separated filter field, trimmed, empties dropped. */
    std::vector<std::string> splitList (const std::string& text);

    std::string lowerCase (std::string text);

} // namespace qsv
