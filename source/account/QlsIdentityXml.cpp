/*
 * Checks a whole buffer for well-formed XML and gives back the root element's attributes, or
 * nothing as soon as one check fails. The bytes are validated first, then one cursor walks the
 * prolog, the root's start tag, its content and whatever trails it. Content is checked but not
 * kept. The grammar is smaller than full XML: a DOCTYPE is refused, and the five predefined names
 * are the only entities known.
 */
#include "QlsIdentityXml.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace qls::identityxml
{
    namespace
    {
        // Deep enough for any document a person might write by hand, shallow enough that a file of
        // nothing but open tags costs no more than its length.
        constexpr int maxDepth = 256;

        // Parses one buffer, which it does not own, once from front to back. The cursor pos moves
        // only forward and never beyond size. A method that returns false may leave pos anywhere;
        // that does no harm, because each caller passes the failure up until document() gives up.
        class Reader
        {
        public:
            Reader (const char* d, std::size_t n)
                : data (d),
                  size (n)
            {
            }

            std::optional<Attributes> document()
            {
                // Has to come first. The later steps go byte by byte and take any byte from 0x80
                // up as part of a name or value, which is right only once the sequences are known
                // to be whole. It also rules out null bytes, so a '\0' from peek() can only mean
                // the end.
                if (! charactersAreValid())
                    return std::nullopt;

                // A byte order mark is skipped here and nowhere else; left in place, it would hide
                // the '<' that startTag expects.
                if (startsWith ("\xEF\xBB\xBF"))
                    pos += 3;

                if (! misc())
                    return std::nullopt;

                Attributes rootAttributes;
                std::string rootName;
                bool empty = false;

                // Empty input, plain text and a DOCTYPE all get through misc() untouched and are
                // refused here.
                if (! startTag (rootName, rootAttributes, empty))
                    return std::nullopt;

                // A root written as "<a/>" has no content and no end tag to look for.
                if (! empty && ! content (rootName))
                    return std::nullopt;

                // Only comments, processing instructions and white space may follow the root; a
                // second element or stray text leaves pos short of size.
                if (! misc() || pos != size)
                    return std::nullopt;

                return rootAttributes;
            }

        private:
            /** Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and no control
                characters but tab, CR and LF, as XML requires. Refusing them here also keeps a NUL or
                a damaged sequence from ever reaching whoever reads a value. */
            bool charactersAreValid() const noexcept
            {
                for (std::size_t i = 0; i < size;)
                {
                    const auto lead = (unsigned char) data[i];

                    if (lead < 0x80)
                    {
                        if (lead < 0x20 && lead != '\t' && lead != '\r' && lead != '\n')
                            return false;

                        ++i;
                        continue;
                    }

                    std::size_t extra = 0;
                    std::uint32_t value = 0, minimum = 0;

                    // The lead byte gives the number of bytes that follow, the first bits of the
                    // value and the smallest value that needs this length. A stray continuation
                    // byte (0x80 to 0xBF) or a lead of 0xF8 and above matches no branch.
                    if ((lead & 0xE0) == 0xC0)
                        extra = 1, value = lead & 0x1Fu, minimum = 0x80;
                    else if ((lead & 0xF0) == 0xE0)
                        extra = 2, value = lead & 0x0Fu, minimum = 0x800;
                    else if ((lead & 0xF8) == 0xF0)
                        extra = 3, value = lead & 0x07u, minimum = 0x10000;
                    else
                        return false;

                    // The sequence must fit in what is left, or the loop below would read past the
                    // buffer: a two-byte lead as the last byte gives 1 <= 1.
                    if (size - i <= extra)
                        return false;

                    for (std::size_t k = 1; k <= extra; ++k)
                    {
                        const auto next = (unsigned char) data[i + k];

                        if ((next & 0xC0) != 0x80)
                            return false;

                        // Each following byte adds six bits. 0xC3 0xA9 starts with 3 and becomes 3
                        // * 64 + 41 = 233, which is U+00E9.
                        value = (value << 6) | (next & 0x3Fu);
                    }

                    // The minimum catches overlong forms: 0xC0 0xAF decodes to 0x2F, which is
                    // below 0x80 and so should have been a single byte.
                    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                        return false;

                    i += extra + 1;
                }

                return true;
            }

            const char* data;
            std::size_t size;
            std::size_t pos = 0;

            bool atEnd() const noexcept { return pos >= size; }
            // The '\0' at the end matches no character the callers look for, so they need no
            // separate end check.
            char peek() const noexcept { return atEnd() ? '\0' : data[pos]; }

            bool startsWith (const char* text) const noexcept
            {
                const auto length = std::strlen (text);
                // The subtraction relies on pos never exceeding size; being unsigned, it would
                // otherwise wrap to a huge number and let memcmp read outside the buffer.
                return size - pos >= length && std::memcmp (data + pos, text, length) == 0;
            }

            static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            void skipSpace() noexcept
            {
                while (! atEnd() && isSpace (data[pos]))
                    ++pos;
            }

            static bool isNameStart (unsigned char c) noexcept
            {
                // Takes an unsigned char because a plain char may be signed, and bytes from 0x80
                // up would then be negative and fail the last test. All non-ASCII characters are
                // let through, a wider set than XML's own.
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
            }

            static bool isNameChar (unsigned char c) noexcept
            {
                return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
            }

            // Reads the longest run of name characters and replaces out with it. When the first
            // character does not fit, it returns false and consumes nothing.
            bool name (std::string& out)
            {
                if (atEnd() || ! isNameStart ((unsigned char) data[pos]))
                    return false;

                const auto start = pos;

                while (! atEnd() && isNameChar ((unsigned char) data[pos]))
                    ++pos;

                out.assign (data + start, pos - start);
                return true;
            }

            /** Moves past the first occurrence of terminator; false when there is none. */
            bool skipPast (const char* terminator)
            {
                const auto length = std::strlen (terminator);

                // Written as a sum so that a terminator longer than the rest of the data simply
                // ends the loop.
                for (; pos + length <= size; ++pos)
                {
                    if (std::memcmp (data + pos, terminator, length) == 0)
                    {
                        pos += length;
                        return true;
                    }
                }

                pos = size;
                return false;
            }

            bool comment()
            {
                // Stepping over the whole opener keeps its own dashes from counting as the closing
                // ones: "<!-->" is not a complete comment, while "<!---->" is an empty one.
                pos += 4; // "<!--"

                // "--" may only close a comment.
                if (! skipPast ("--") || peek() != '>')
                    return false;

                ++pos;
                return true;
            }

            bool processingInstruction()
            {
                pos += 2; // "<?"
                std::string target;
                // The XML declaration passes through here like any other instruction. An encoding
                // named in it is not looked at, as the bytes have already been checked as UTF-8.
                return name (target) && skipPast ("?>");
            }

            /** Comments, processing instructions and white space outside the root element. */
            bool misc()
            {
                for (;;)
                {
                    skipSpace();

                    if (startsWith ("<!--"))
                    {
                        if (! comment())
                            return false;
                    }
                    else if (startsWith ("<?"))
                    {
                        if (! processingInstruction())
                            return false;
                    }
                    else
                    {
                        return true;
                    }
                }
            }

            // Encodes one code point in the shortest form and appends it. The caller has to rule
            // out surrogates and values above 0x10FFFF. For 0x20AC the third branch gives 0xE2,
            // 0x82, 0xAC.
            static void appendUtf8 (std::string& out, std::uint32_t c)
            {
                if (c < 0x80)
                {
                    out += (char) c;
                }
                else if (c < 0x800)
                {
                    out += (char) (0xC0 | (c >> 6));
                    out += (char) (0x80 | (c & 0x3F));
                }
                else if (c < 0x10000)
                {
                    out += (char) (0xE0 | (c >> 12));
                    out += (char) (0x80 | ((c >> 6) & 0x3F));
                    out += (char) (0x80 | (c & 0x3F));
                }
                else
                {
                    out += (char) (0xF0 | (c >> 18));
                    out += (char) (0x80 | ((c >> 12) & 0x3F));
                    out += (char) (0x80 | ((c >> 6) & 0x3F));
                    out += (char) (0x80 | (c & 0x3F));
                }
            }

            /** An entity or character reference after its '&'; appends what it stands for. */
            bool reference (std::string& out)
            {
                ++pos; // '&'

                if (peek() == '#')
                {
                    ++pos;
                    // Only a lower-case x marks a hexadecimal reference; after "&#X" the X is
                    // refused as a digit.
                    const bool hex = peek() == 'x';

                    if (hex)
                        ++pos;

                    std::uint32_t value = 0;
                    int digits = 0;

                    for (; ! atEnd() && data[pos] != ';'; ++pos, ++digits)
                    {
                        const auto c = data[pos];
                        int digit = -1;

                        if (c >= '0' && c <= '9')
                            digit = c - '0';
                        else if (hex && c >= 'a' && c <= 'f')
                            digit = c - 'a' + 10;
                        else if (hex && c >= 'A' && c <= 'F')
                            digit = c - 'A' + 10;

                        // Eight digits at most, leading zeros included, so value cannot overflow:
                        // eight hexadecimal digits just fill 32 bits. "&#x41;" gives 4 * 16 + 1 =
                        // 65, the letter A.
                        if (digit < 0 || digits >= 8)
                            return false;

                        value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
                    }

                    // Zero has to be refused here as well, because the check of the raw bytes sees
                    // only the characters of "&#0;" and not the null it stands for.
                    if (atEnd() || digits == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                        return false;

                    ++pos; // ';'
                    appendUtf8 (out, value);
                    return true;
                }

                static constexpr std::pair<const char*, char> named[] = {
                    { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }
                };

                // The semicolon is part of each entry, so "&amp" without one matches nothing. What
                // is appended is not scanned again: "&amp;lt;" yields the four characters "&lt;".
                for (const auto& [text, character] : named)
                {
                    if (startsWith (text))
                    {
                        pos += std::strlen (text);
                        out += character;
                        return true;
                    }
                }

                return false;
            }

            // Reads a value in either kind of quote; the other kind may appear inside it. The text
            // is appended to out, so the caller passes an empty string.
            bool attributeValue (std::string& out)
            {
                const auto quote = peek();

                if (quote != '"' && quote != '\'')
                    return false;

                ++pos;

                while (! atEnd() && data[pos] != quote)
                {
                    const auto c = data[pos];

                    // XML allows '<' in a value only as a reference. This also stops a value with
                    // a missing closing quote at the next tag.
                    if (c == '<')
                        return false;

                    if (c == '&')
                    {
                        if (! reference (out))
                            return false;
                    }
                    else
                    {
                        out += c;
                        ++pos;
                    }
                }

                // The data ended before the closing quote.
                if (atEnd())
                    return false;

                ++pos;
                return true;
            }

            /** "<name attr='v' ...>" or "<name .../>", positioned on the '<'. */
            bool startTag (std::string& tagName, Attributes& attributes, bool& empty)
            {
                if (peek() != '<')
                    return false;

                ++pos;

                if (! name (tagName))
                    return false;

                // Names met in this tag, as XML forbids the same attribute twice in one element.
                // Each call starts with an empty set, so a child may repeat its parent's names.
                std::set<std::string> seen;

                for (;;)
                {
                    // Remembers where the last item ended, to tell whether white space followed.
                    // In a='1'b='2' the cursor has not moved when b is reached, and the tag is
                    // refused; "/>" and ">" are tested first because they need no space.
                    const auto before = pos;
                    skipSpace();

                    if (startsWith ("/>"))
                    {
                        pos += 2;
                        empty = true;
                        return true;
                    }

                    if (peek() == '>')
                    {
                        ++pos;
                        empty = false;
                        return true;
                    }

                    if (pos == before) // attributes need white space in front of them
                        return false;

                    std::string attributeName;

                    if (! name (attributeName))
                        return false;

                    skipSpace();

                    if (peek() != '=')
                        return false;

                    ++pos;
                    skipSpace();

                    std::string value;

                    if (! attributeValue (value))
                        return false;

                    // The set takes a copy, which leaves attributeName free to be moved into the
                    // result below.
                    if (! seen.insert (attributeName).second)
                        return false;

                    attributes.emplace_back (std::move (attributeName), std::move (value));
                }
            }

            /** Everything after the root's start tag up to and including its end tag. */
            bool content (const std::string& rootName)
            {
                // Names of the elements still open, innermost last. A list in place of recursion
                // keeps deep nesting off the call stack, and the names let each end tag be
                // matched. The loop ends when the root's own end tag empties it.
                std::vector<std::string> open { rootName };

                while (! open.empty())
                {
                    if (atEnd())
                        return false;

                    const auto c = data[pos];

                    if (c == '&')
                    {
                        // A reference in text must be valid like one in a value, but what it
                        // stands for is dropped.
                        std::string ignored;

                        if (! reference (ignored))
                            return false;
                    }
                    else if (c != '<')
                    {
                        // XML does not allow "]]>" in plain text. The one that ends a CDATA
                        // section never gets here, since skipPast consumes it below.
                        if (startsWith ("]]>"))
                            return false;

                        ++pos;
                    }
                    else if (startsWith ("</"))
                    {
                        pos += 2;
                        std::string closing;

                        // Only the innermost open element can be closed: in "<r><a></r>" the end
                        // tag r meets a and the document is refused.
                        if (! name (closing) || closing != open.back())
                            return false;

                        skipSpace();

                        if (peek() != '>')
                            return false;

                        ++pos;
                        open.pop_back();
                    }
                    else if (startsWith ("<!--"))
                    {
                        if (! comment())
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        // Moves past the nine characters of the opener. What follows is not parsed
                        // up to the first "]]>", so '<' and '&' may stand there freely.
                        pos += 9;

                        if (! skipPast ("]]>"))
                            return false;
                    }
                    else if (startsWith ("<?"))
                    {
                        if (! processingInstruction())
                            return false;
                    }
                    else
                    {
                        std::string child;
                        Attributes ignored;
                        bool empty = false;

                        // Children go through the same checks as the root, duplicate attributes
                        // included. Any other markup that starts with "<!" fails here, because '!'
                        // cannot start a name.
                        if (! startTag (child, ignored, empty))
                            return false;

                        if (! empty)
                        {
                            // The list includes the root, so with 256 elements open a further one
                            // is refused. Children written as "<x/>" are never added and are still
                            // accepted at that depth.
                            if ((int) open.size() >= maxDepth)
                                return false;

                            open.push_back (std::move (child));
                        }
                    }
                }

                return true;
            }
        };
    } // namespace

    std::optional<Attributes> readRootAttributes (const char* data, std::size_t size)
    {
        // Each call has a Reader of its own, so no state passes between calls and threads can
        // parse separate buffers at the same time.
        return Reader (data, size).document();
    }
} // namespace qls::identityxml
