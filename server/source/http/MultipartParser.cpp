/*
 * Splits a multipart/form-data body into its named parts. boundaryOf() takes the boundary from the
 * Content-Type header, and parse() walks the body with it from delimiter to delimiter, reading
 * part headers with the same parameter() helper. An empty boundary means failure in the first and
 * is refused by the second, so the two can be chained. Parsing is all or nothing: a malformed part
 * discards those already read.
 */
#include "MultipartParser.h"

#include <algorithm>
#include <cctype>

namespace qsv
{

    namespace
    {
        std::string lower (std::string s)
        {
            std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c)
                { return (char) std::tolower (c); });
            return s;
        }

        std::string trim (const std::string& s)
        {
            const auto b = s.find_first_not_of (" \t\r\n");
            if (b == std::string::npos)
                return {};
            const auto e = s.find_last_not_of (" \t\r\n");
            return s.substr (b, e - b + 1);
        }

        /** Value of a parameter such as name="x" inside a header value; found tells
            whether it was present at all. */
        std::string parameter (const std::string& header, const std::string& key, bool& found)
        {
            found = false;
            // The search runs on a lowered copy, so key must be lower case. Positions match the
            // original header, from which the value is cut with its case kept; boundaries are
            // case-sensitive.
            const std::string lowered = lower (header);
            size_t pos = 0;
            while ((pos = lowered.find (key + "=", pos)) != std::string::npos)
            {
                // Without this test, looking for "name" would also match the end of "filename=".
                const bool atStart = pos == 0 || lowered[pos - 1] == ';' || lowered[pos - 1] == ' ';
                if (! atStart)
                {
                    pos += key.size();
                    continue;
                }
                // For key "name" in form-data; name="x", pos is 11 and v is 16, the opening quote.
                // The closing one is at 18, so one character is taken from 17.
                size_t v = pos + key.size() + 1;
                found = true;
                if (v < header.size() && header[v] == '"')
                {
                    const size_t end = header.find ('"', v + 1);
                    if (end == std::string::npos)
                    {
                        // An unclosed quote counts as an absent parameter.
                        found = false;
                        return {};
                    }
                    return header.substr (v + 1, end - v - 1);
                }
                const size_t end = header.find (';', v);
                return trim (header.substr (v, end == std::string::npos ? std::string::npos : end - v));
            }
            return {};
        }
    } // namespace

    std::string MultipartParser::boundaryOf (const std::string& contentType)
    {
        if (lower (contentType).rfind ("multipart/form-data", 0) != 0)
            return {};
        bool found = false;
        auto b = parameter (contentType, "boundary", found);
        if (! found || b.empty() || b.size() > 200)
            return {};
        return b;
    }

    // Returns the parts in body order, or nullopt when the body is malformed, ends before the
    // closing delimiter or has too many parts.
    std::optional<std::vector<MultipartPart>> MultipartParser::parse (const std::string& body, const std::string& boundary)
    {
        if (boundary.empty())
            return std::nullopt;

        const std::string delimiter = "--" + boundary;
        std::vector<MultipartPart> parts;

        // The body starts with the first delimiter (a preamble is allowed before it).
        size_t pos = body.find (delimiter);
        if (pos == std::string::npos)
            return std::nullopt;
        pos += delimiter.size();

        // On each pass pos stands just behind a delimiter: "--" there ends the body, a line break
        // starts another part. pos never exceeds the body's size, so compare() cannot throw, and a
        // truncated body matches neither.
        while (true)
        {
            if (body.compare (pos, 2, "--") == 0)
                return parts; // closing delimiter
            if (body.compare (pos, 2, "\r\n") != 0)
                return std::nullopt;
            pos += 2;

            const size_t headerEnd = body.find ("\r\n\r\n", pos);
            if (headerEnd == std::string::npos)
                return std::nullopt;

            MultipartPart part;
            bool named = false;
            size_t lineStart = pos;
            while (lineStart < headerEnd)
            {
                size_t lineEnd = body.find ("\r\n", lineStart);
                if (lineEnd == std::string::npos || lineEnd > headerEnd)
                    lineEnd = headerEnd;
                const std::string line = body.substr (lineStart, lineEnd - lineStart);
                const size_t colon = line.find (':');
                if (colon == std::string::npos)
                    return std::nullopt;
                const std::string key = lower (trim (line.substr (0, colon)));
                const std::string value = trim (line.substr (colon + 1));
                if (key == "content-disposition")
                {
                    if (lower (value).rfind ("form-data", 0) != 0)
                        return std::nullopt;
                    part.name = parameter (value, "name", named);
                    bool hasFile = false;
                    part.filename = parameter (value, "filename", hasFile);
                    part.isFile = hasFile;
                }
                else if (key == "content-type")
                {
                    part.contentType = value;
                }
                lineStart = lineEnd + 2;
            }
            // Also refuses a part without a Content-Disposition header, since named then stays
            // false.
            if (! named || part.name.empty())
                return std::nullopt;

            const size_t dataStart = headerEnd + 4;
            // The line break before a delimiter belongs to the delimiter, not the data. With
            // boundary B, data "hi" at 49 puts next at 51, and pos moves to 51 + 2 + 3 = 56.
            const size_t next = body.find ("\r\n" + delimiter, dataStart);
            if (next == std::string::npos)
                return std::nullopt;
            part.data = body.substr (dataStart, next - dataStart);
            parts.push_back (std::move (part));
            pos = next + 2 + delimiter.size();
            // Checked after adding, so 256 parts pass and the 257th fails the whole body.
            if (parts.size() > 256)
                return std::nullopt;
        }
    }

} // namespace qsv
