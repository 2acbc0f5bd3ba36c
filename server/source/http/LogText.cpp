/*
 * Makes text printable in one pass from left to right. logSafe() settles ASCII bytes itself and
 * asks sequenceLength() about each byte from 0x80 up; the answer decides whether a whole character
 * is copied, its code point is written as an escape, or a single byte is. No input byte is
 * dropped, and no state outlives a call.
 */
#include "LogText.h"

#include <cstdint>
#include <cstdio>

namespace qsv
{

    namespace
    {
        void hexByte (std::string& out, unsigned char byte)
        {
            // Four characters, such as \x1b, and the terminating null.
            char buffer[5];
            std::snprintf (buffer, sizeof (buffer), "\\x%02x", byte);
            out += buffer;
        }

        /** Length of the well-formed UTF-8 sequence at text[i] (shortest form, no surrogates,
            at most U+10FFFF), or 0. */
        size_t sequenceLength (std::string_view text, size_t i, uint32_t& codePoint)
        {
            const auto lead = (unsigned char) text[i];
            size_t length = 0;
            uint32_t minimum = 0;
            if (lead >= 0xC2 && lead <= 0xDF)
            {
                length = 2;
                codePoint = lead & 0x1Fu;
                minimum = 0x80;
            }
            else if (lead >= 0xE0 && lead <= 0xEF)
            {
                length = 3;
                codePoint = lead & 0x0Fu;
                minimum = 0x800;
            }
            else if (lead >= 0xF0 && lead <= 0xF4)
            {
                length = 4;
                codePoint = lead & 0x07u;
                minimum = 0x10000;
            }
            else
            {
                // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5
                // upwards cannot begin a sequence.
                return 0;
            }
            if (i + length > text.size())
                return 0;
            for (size_t k = 1; k < length; ++k)
            {
                const auto next = (unsigned char) text[i + k];
                if ((next & 0xC0) != 0x80)
                    return 0;
                // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 =
                // 0xE9.
                codePoint = (codePoint << 6) | (next & 0x3Fu);
            }
            // Lead and continuation bytes can look right and still be ill-formed: E0 80 80 decodes
            // to 0, below 0x800; ED A0 80 to the surrogate 0xD800; F4 90 80 80 to 0x110000.
            if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                return 0;
            return length;
        }
    } // namespace

    std::string logSafe (std::string_view text, bool escapeBackslash)
    {
        std::string out;
        out.reserve (text.size());
        for (size_t i = 0; i < text.size();)
        {
            const auto byte = (unsigned char) text[i];
            if (byte == '\\' && escapeBackslash)
            {
                out += "\\\\";
                ++i;
            }
            else if (byte >= 0x20 && byte < 0x7F)
            {
                out += (char) byte;
                ++i;
            }
            else if (byte < 0x80)
            {
                hexByte (out, byte);
                ++i;
            }
            else
            {
                uint32_t codePoint = 0;
                const size_t length = sequenceLength (text, i, codePoint);
                if (length == 0)
                {
                    // Only this byte is consumed, so reading resumes at the next one: E2 41
                    // becomes \xe2 followed by A.
                    hexByte (out, byte);
                    ++i;
                }
                else if (codePoint <= 0x9F)
                {
                    char buffer[8];
                    std::snprintf (buffer, sizeof (buffer), "\\u%04x", (unsigned) codePoint);
                    out += buffer;
                    i += length;
                }
                else
                {
                    out.append (text.substr (i, length));
                    i += length;
                }
            }
        }
        return out;
    }

} // namespace qsv
