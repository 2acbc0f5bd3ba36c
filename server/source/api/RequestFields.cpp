/*
 * Collects a request's fields into one map, whether they came as multipart, form-encoded or query
 * text, with uploaded files kept apart. The body is read before the query, and since inserting
 * never replaces an entry, that order is what lets the body win. Size limits are applied before a
 * result is handed out. The helpers below turn single field values into numbers, lists and
 * lower-case text, and other code uses them as well.
 */
#include "RequestFields.h"

#include "../http/FormParser.h"

#include <algorithm>
#include <cctype>

namespace qsv
{

    namespace
    {
        /** A field's name as an error message quotes it: at most 64 bytes, cut before a
            UTF-8 sequence rather than inside one. Bytes that are not UTF-8 at all stay;
            the message writer replaces them. */
        std::string quotedName (const std::string& name)
        {
            constexpr size_t maxBytes = 64;
            if (name.size() <= maxBytes)
                return name;
            // name[end] is the first byte cut off, and it exists because the name is longer than
            // 64 bytes. If a three-byte character starts at byte 63, byte 64 is a continuation
            // byte, so end drops to 63 and the whole character is left out.
            size_t end = maxBytes;
            // A sequence is at most four bytes: back off over up to three continuation bytes.
            for (int i = 0; i < 3 && end > 0 && ((unsigned char) name[end] & 0xC0) == 0x80; ++i)
                --end;
            return name.substr (0, end);
        }
    } // namespace

    std::optional<RequestFields> RequestFields::parse (const HttpRequest& request, HttpResponse& error)
    {
        RequestFields result;
        const std::string contentType = lowerCase (request.header ("Content-Type"));

        // Some HTTP stacks replace the caller's content type with a form type for
        // any POST data; a body that opens with a multipart delimiter line followed
        // by a form-data part is read as multipart whatever the header says.
        std::string sniffed;
        // The header is tested first, so sniffing is only a fallback for bodies not declared as
        // multipart.
        if (contentType.rfind ("multipart/form-data", 0) != 0 && request.body.rfind ("--", 0) == 0)
        {
            const auto lineEnd = request.body.find ("\r\n");
            // The bounds allow a boundary of 1 to 200 bytes after the two dashes: "--abc" ends at
            // 5 and gives "abc". The 20 is the length of "Content-Disposition:", which has to
            // start the very next line.
            if (lineEnd != std::string::npos && lineEnd > 2 && lineEnd <= 202
                && request.body.compare (lineEnd + 2, 20, "Content-Disposition:") == 0)
                sniffed = request.body.substr (2, lineEnd - 2);
        }

        if (contentType.rfind ("multipart/form-data", 0) == 0 || ! sniffed.empty())
        {
            // Taken from the header as sent and not from the lower-cased copy, because boundaries
            // are case-sensitive.
            const auto boundary = sniffed.empty() ? MultipartParser::boundaryOf (request.header ("Content-Type")) : sniffed;
            auto parts = MultipartParser::parse (request.body, boundary);
            if (! parts)
            {
                error = HttpResponse::message (400, "Malformed multipart form");
                return std::nullopt;
            }
            for (auto& part : *parts)
            {
                if (part.isFile)
                    result.files.push_back (std::move (part));
                else
                {
                    // Checked before the value is copied into the map. Files skip this limit,
                    // since audio is far larger than a text field.
                    if (part.data.size() > maxFieldBytes)
                    {
                        error = HttpResponse::message (413, "Field too long: " + quotedName (part.name));
                        return std::nullopt;
                    }
                    // If a name occurs twice, the first part is kept.
                    result.fields.emplace (part.name, part.data);
                }
            }
        }
        else if (! request.body.empty() && contentType.rfind ("application/json", 0) != 0)
        {
            // Reached for any other non-empty body, even one without a content type. A JSON body
            // is left alone here, so its fields come from the query string alone.
            auto parsed = FormParser::parse (request.body);
            if (! parsed)
            {
                error = HttpResponse::message (400, "Malformed form data");
                return std::nullopt;
            }
            result.fields = std::move (*parsed);
        }

        if (! request.query.empty())
        {
            auto parsed = FormParser::parse (request.query);
            if (! parsed)
            {
                error = HttpResponse::message (400, "Malformed query string");
                return std::nullopt;
            }
            // emplace does nothing when the key exists, which keeps the body's value.
            for (auto& [k, v] : *parsed)
                result.fields.emplace (k, v);
        }

        // Covers what the multipart branch didn't check: form and query values, and the length of
        // names from every source.
        for (const auto& [k, v] : result.fields)
        {
            if (v.size() > maxFieldBytes || k.size() > 256)
            {
                error = HttpResponse::message (413, "Field too long: " + quotedName (k));
                return std::nullopt;
            }
        }
        return result;
    }

    std::optional<std::string> RequestFields::text (const std::string& name) const
    {
        auto it = fields.find (name);
        if (it == fields.end())
            return std::nullopt;
        return it->second;
    }

    const MultipartPart* RequestFields::file (const std::string& name) const
    {
        for (const auto& f : files)
            if (f.name == name)
                return &f;
        return nullptr;
    }

    std::optional<long long> parseInteger (const std::string& text, long long lo, long long hi)
    {
        // With at most 18 characters the number has at most 18 digits, which fits in a long long,
        // so the conversion below can't throw for overflow.
        if (text.empty() || text.size() > 18)
            return std::nullopt;
        size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
        // A sign with no digits after it is refused.
        if (i == text.size())
            return std::nullopt;
        for (size_t j = i; j < text.size(); ++j)
            if (! std::isdigit ((unsigned char) text[j]))
                return std::nullopt;
        const long long v = std::stoll (text);
        if (v < lo || v > hi)
            return std::nullopt;
        return v;
    }

    std::vector<std::string> splitList (const std::string& text)
    {
        std::vector<std::string> out;
        size_t start = 0;
        // The test is <= so that the piece after the last comma gets its turn; end + 1 then passes
        // the size and ends the loop. "Dark, ,Warm " gives "Dark" and "Warm". Only spaces are
        // trimmed, and an empty text gives an empty list.
        while (start <= text.size())
        {
            size_t end = text.find (',', start);
            if (end == std::string::npos)
                end = text.size();
            std::string item = text.substr (start, end - start);
            const auto b = item.find_first_not_of (' ');
            const auto e = item.find_last_not_of (' ');
            if (b != std::string::npos)
                out.push_back (item.substr (b, e - b + 1));
            start = end + 1;
        }
        return out;
    }

    std::string lowerCase (std::string text)
    {
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char may hold for bytes above 127.
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c)
            { return (char) std::tolower (c); });
        return text;
    }

} // namespace qsv
