/*
 * Splits form text into key and value pairs, undoes their escapes, and escapes text for the
 * opposite direction. parse cuts at the separators first and passes each piece to percentDecode,
 * so an escaped "&" or "=" stays part of the data. One bad piece rejects the whole text.
 */
#include "FormParser.h"

#include <cctype>

namespace qsv
{

    namespace
    {
        int hexValue (char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }
    } // namespace

    bool FormParser::percentDecode (const std::string& in, std::string& out, bool plusIsSpace)
    {
        out.clear();
        out.reserve (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            const char c = in[i];
            if (c == '%')
            {
                // Both digits must exist: "%41" passes with i = 0 and size 3, while "%4" fails.
                if (i + 2 >= in.size())
                    return false;
                const int hi = hexValue (in[i + 1]);
                const int lo = hexValue (in[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                const char decoded = (char) (hi * 16 + lo);
                if (decoded == '\0')
                    return false;
                out += decoded;
                // Steps over the two digits; the loop's own increment passes the "%".
                i += 2;
            }
            else if (c == '+' && plusIsSpace)
            {
                out += ' ';
            }
            else
            {
                out += c;
            }
        }
        return true;
    }

    std::optional<FormParser::Fields> FormParser::parse (const std::string& text)
    {
        Fields fields;
        size_t start = 0;
        // start may equal the size, after a trailing "&" or for empty text; that yields an empty
        // pair, which is skipped, and end + 1 then ends the loop. Empty text therefore gives an
        // empty map, not a failure.
        while (start <= text.size())
        {
            size_t end = text.find ('&', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string pair = text.substr (start, end - start);
            if (! pair.empty())
            {
                // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c". Without one,
                // the whole pair is the key.
                const size_t eq = pair.find ('=');
                std::string key, value;
                if (! percentDecode (pair.substr (0, eq), key, true))
                    return std::nullopt;
                if (eq != std::string::npos && ! percentDecode (pair.substr (eq + 1), value, true))
                    return std::nullopt;
                if (key.empty())
                    return std::nullopt;
                fields.emplace (key, value);
            }
            start = end + 1;
        }
        return fields;
    }

    std::string FormParser::encode (const std::string& text)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        // Unsigned, because a negative char would be invalid for isalnum and would index outside
        // hex. A space becomes %20, which percentDecode reads back whatever plusIsSpace says.
        for (unsigned char c : text)
        {
            if (std::isalnum (c) || c == '-' || c == '_' || c == '.' || c == '~')
            {
                out += (char) c;
            }
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

} // namespace qsv
