#pragma once

#include <map>
#include <optional>
#include <string>

namespace qsv
{

    /** Parses application/x-www-form-urlencoded text (bodies and query strings). */
    class FormParser
    {
    public:
        using Fields = std::map<std::string, std::string>;

        /** Empty optional when the text is malformed (bad escapes, a key without "="
            is accepted as an empty value). A repeated key keeps its first value. */
        static std::optional<Fields> parse (const std::string& text);

        /** Decodes %XX escapes, and "+" as a space when plusIsSpace. False on a
            broken escape or a decoded zero byte. */
        static bool percentDecode (const std::string& in, std::string& out, bool plusIsSpace);

        static std::string encode (const std::string& text);
    };

} // namespace qsv
