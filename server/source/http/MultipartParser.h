#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qsv
{

    struct MultipartPart
    {
        std::string name;
        std::string filename;
        bool isFile = false;
        std::string contentType;
        std::string data;
    };

    /** Parses multipart/form-data bodies. Anything malformed (no boundary, a part
        without a name, a missing closing delimiter) makes the whole body invalid:
        the service answers 400 rather than guessing at half a form. */
    class MultipartParser
    {
    public:
        /** The boundary parameter of a Content-Type header, or empty. */
        static std::string boundaryOf (const std::string& contentType);

        static std::optional<std::vector<MultipartPart>> parse (const std::string& body, const std::string& boundary);
    };

} // namespace qsv
