/*
 * Turns reply text into JSON trees and pulls plain values out of them. Text enters through parse,
 * which measures the bracket depth before the parser builds anything and reports failure through a
 * discarded value instead of an exception. The field readers look a member up through one shared
 * helper and turn an absent or mistyped one into a neutral default, so a decoder can chain them
 * without checks of its own. Masking works on its own copy, which can then be printed. The
 * functions share no mutable state.
 */
#include "QlsJson.h"

#include <locale>
#include <sstream>

namespace qls::json
{
    namespace
    {
        /** The deepest bracket nesting of a JSON text, strings skipped. */
        int nestingDepth (const std::string& text)
        {
            // Scans the raw UTF-8 bytes, so no tree has to exist yet; the bytes of multi-byte
            // characters never equal a quote or a bracket. {"a":[1]} gives 2, while the text "[["
            // inside quotes gives 0. Unbalanced text may push depth below zero, which is left for
            // the parser to reject.
            int depth = 0, deepest = 0;
            bool inString = false, escaped = false;

            for (const auto c : text)
            {
                if (inString)
                {
                    // A backslash covers exactly one following character: in \" the quote stays
                    // inside the string, in \\" the second backslash is used up and the quote
                    // closes it.
                    if (escaped)
                        escaped = false;
                    else if (c == '\\')
                        escaped = true;
                    else if (c == '"')
                        inString = false;
                }
                else if (c == '"')
                {
                    inString = true;
                }
                else if (c == '[' || c == '{')
                {
                    deepest = std::max (deepest, ++depth);
                }
                else if (c == ']' || c == '}')
                {
                    --depth;
                }
            }

            return deepest;
        }

        // A match replaces the whole subtree, whatever its type; the recursion enters just the
        // values whose name did not match. Names compare exactly, including case. On parsed input
        // the recursion is no deeper than maxNestingDepth.
        void redactInPlace (Json& value, const std::vector<std::string>& keys)
        {
            if (value.is_object())
            {
                for (auto it = value.begin(); it != value.end(); ++it)
                {
                    if (std::find (keys.begin(), keys.end(), it.key()) != keys.end())
                        it.value() = "*redacted*";
                    else
                        redactInPlace (it.value(), keys);
                }
            }
            else if (value.is_array())
            {
                for (size_t i = 0; i < value.size(); ++i)
                {
                    // An element's key is its index: a key list naming "0" masks first elements.
                    if (std::find (keys.begin(), keys.end(), std::to_string (i)) != keys.end())
                        value[i] = "*redacted*";
                    else
                        redactInPlace (value[i], keys);
                }
            }
        }

        // The pointer refers into value, so it is good only while value lives unchanged. A member
        // holding JSON null is found, not missing, and the readers therefore treat it as mistyped.
        const Json* member (const Json& value, const char* key)
        {
            if (! value.is_object())
                return nullptr;

            const auto it = value.find (key);
            return it != value.end() ? &*it : nullptr;
        }

        /** The leading decimal integer of a text (after spaces and a sign), clamped to 32 bits. */
        int leadingInteger (const juce::String& text)
        {
            auto p = text.getCharPointer();

            while (p.isWhitespace())
                ++p;

            const bool negative = *p == '-';

            if (*p == '-' || *p == '+')
                ++p;

            juce::int64 v = 0;

            // The clamp sits inside the loop so that a long run of digits cannot overflow: v * 10
            // + 9 reaches at most 21474836489. It stops one above the int maximum because
            // -2147483648 needs that magnitude; a positive 2147483648 is cut to 2147483647 at the
            // end.
            for (; p.isDigit(); ++p)
                v = std::min<juce::int64> (v * 10 + (*p - '0'), (juce::int64) std::numeric_limits<int>::max() + 1);

            return truncateToInt ((double) (negative ? -v : v));
        }

        void logMistyped (const char* key, const char* what)
        {
            juce::Logger::writeToLog (juce::String (key) + what);
        }
    }

    //==============================================================================
    Json parse (const juce::String& text, juce::String& error)
    {
        const auto utf8 = text.toStdString();

        // Must come before the parser runs. Depth 256 still passes, 257 is refused.
        if (nestingDepth (utf8) > maxNestingDepth)
        {
            error = "nesting deeper than " + juce::String (maxNestingDepth);
            return Json (Json::value_t::discarded);
        }

        try
        {
            return Json::parse (utf8);
        }
        catch (const Json::exception& e)
        {
            error = e.what();
        }

        // A discarded value is not an object, so the field readers give their defaults for it,
        // while at() throws on it.
        return Json (Json::value_t::discarded);
    }

    Json redactKeys (Json value, const juce::StringArray& keys)
    {
        std::vector<std::string> keyList;

        for (const auto& k : keys)
            keyList.push_back (k.toStdString());

        redactInPlace (value, keyList);
        return value;
    }

    juce::String dumpCompact (const Json& value)
    {
        // The replace handler puts a substitute character where a string holds invalid UTF-8; the
        // default handler would throw.
        return juce::String::fromUTF8 (value.dump (-1, ' ', false, Json::error_handler_t::replace).c_str());
    }

    // get_ref throws when the value is not a string. readString tests the type first; decoders of
    // required fields call this directly and let the exception report the bad field.
    juce::String toString (const Json& stringValue)
    {
        const auto& s = stringValue.get_ref<const std::string&>();
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    //==============================================================================
    juce::String readString (const Json& value, const char* key)
    {
        const auto* m = member (value, key);

        if (m == nullptr)
            return {};

        if (! m->is_string())
        {
            logMistyped (key, " could not be read as a string");
            return {};
        }

        return toString (*m);
    }

    // Presence decides, not usability: with "AudioUrl" set to null and "audioUrl" to a text, the
    // first key wins, is logged as mistyped and gives "".
    juce::String readString (const Json& value, const char* key, const char* alternativeKey)
    {
        if (member (value, key) != nullptr)
            return readString (value, key);

        return readString (value, alternativeKey);
    }

    bool readBool (const Json& value, const char* key)
    {
        const auto* m = member (value, key);

        if (m == nullptr)
            return false;

        if (! m->is_boolean())
        {
            logMistyped (key, " could not be read as a string");
            return false;
        }

        return m->get<bool>();
    }

    // Texts are accepted as well, so "128.5 BPM" gives 128.5. A bool counts as mistyped here,
    // although readInt accepts one.
    double readNumber (const Json& value, const char* key)
    {
        const auto* m = member (value, key);

        if (m == nullptr)
            return 0.0;

        if (m->is_string())
            return leadingNumber (toString (*m));

        if (m->is_number())
            return m->get<double>();

        logMistyped (key, " could not be read as a number");
        return 0.0;
    }

    int readInt (const Json& value, const char* key)
    {
        const auto* m = member (value, key);

        if (m == nullptr)
            return 0;

        if (m->is_string())
            return leadingInteger (toString (*m));

        if (m->is_boolean())
            return m->get<bool>() ? 1 : 0;

        // True for signed and unsigned storage alike. The unsigned form is read separately, since
        // a value above the signed 64-bit maximum would turn negative otherwise. Rounding in the
        // double cannot matter: it starts far outside the int range, where the result is clamped
        // anyway, as 3000000000 to 2147483647.
        if (m->is_number_integer())
        {
            const auto v = m->is_number_unsigned() ? (double) m->get<std::uint64_t>() : (double) m->get<std::int64_t>();
            return truncateToInt (v);
        }

        if (m->is_number())
            return truncateToInt (m->get<double>());

        logMistyped (key, " could not be read as a number");
        return 0;
    }

    // The 0 doubles as "no time": fromLoginReply sees it as an expiry long past.
    juce::int64 parseTimestamp (const juce::String& iso8601)
    {
        if (iso8601.isEmpty())
            return 0;

        return juce::Time::fromISO8601 (iso8601).toMilliseconds();
    }

    // Finds the extent of the number by hand and gives just that slice to the stream. For
    // "-1.5e3x" the mantissa ends at index 4, the exponent moves i to 6, and the slice is
    // "-1.5e3".
    double leadingNumber (const juce::String& text)
    {
        const auto s = text.trimStart().toStdString();
        size_t i = 0;
        const auto digitsFrom = [&s] (size_t& at)
        {
            const auto start = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9')
                ++at;
            return at - start;
        };

        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;

        auto digits = digitsFrom (i);

        if (i < s.size() && s[i] == '.')
        {
            ++i;
            digits += digitsFrom (i);
        }

        // One digit on either side of the point is enough, so ".5" and "5." are numbers, while
        // "-", "." and "abc" stop here.
        if (digits == 0)
            return 0.0;

        // An exponent counts only with at least one digit after the "e" and its sign.
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            auto e = i + 1;

            if (e < s.size() && (s[e] == '+' || s[e] == '-'))
                ++e;

            if (digitsFrom (e) > 0)
                i = e;
        }

        // JUCE's own reader overflows an int on long exponents; the stream saturates instead.
        std::istringstream in (s.substr (0, i));
        // Without the classic locale, a global locale with a decimal comma would end the number at
        // its point.
        in.imbue (std::locale::classic());
        double value = 0.0;
        in >> value;
        return std::isfinite (value) ? value : 0.0;
    }

    int truncateToInt (double value) noexcept
    {
        // NaN has no int form and casting it is undefined, so it is handled before the clamp. The
        // clamp in turn has to precede the cast, which then drops the fraction: 2.9 gives 2 and
        // -2.9 gives -2.
        if (std::isnan (value))
            return 0;

        constexpr auto lo = (double) std::numeric_limits<int>::min();
        constexpr auto hi = (double) std::numeric_limits<int>::max();
        return (int) juce::jlimit (lo, hi, value);
    }
}
