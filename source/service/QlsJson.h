#pragma once

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

//==============================================================================
/** JSON helpers of the service client: bounded parsing, masking for the log, and the five field
    readers that service replies are decoded with. None of them throws. Any thread. */
namespace qls::json
{
    using Json = nlohmann::json;

    /** Deeper replies are refused: printing or walking them would exhaust the stack. */
    constexpr int maxNestingDepth = 256;

    /** Parses text; on failure returns a discarded value and a reason in error. */
    Json parse (const juce::String& text, juce::String& error);

    /** A copy in which every member named by one of keys, at any depth, holds "*redacted*". */
    Json redactKeys (Json value, const juce::StringArray& keys);

    /** The compact serialisation (no indentation). */
    juce::String dumpCompact (const Json& value);

    /** Text of a JSON string value as a JUCE string. */
    juce::String toString (const Json& stringValue);

    //==============================================================================
    /** "" when the key is missing or value is not an object; logs a mistyped value. */
    juce::String readString (const Json& value, const char* key);

    /** Reads the first key, else the second; "" when neither exists. */
    juce::String readString (const Json& value, const char* key, const char* alternativeKey);

    /** false when missing or mistyped (a mistyped value is logged). */
    bool readBool (const Json& value, const char* key);

    /** A number of any kind, or the leading number of a text; 0 otherwise. */
    double readNumber (const Json& value, const char* key);

    /** A truncated number, the leading integer of a text, or a bool as 0 or 1; 0 otherwise. */
    int readInt (const Json& value, const char* key);

    /** ISO-8601 text to milliseconds since the epoch; an empty text gives 0. */
    juce::int64 parseTimestamp (const juce::String& iso8601);

    /** The leading decimal number of a text ("12abc" gives 12, "-1.5e3x" gives -1500), 0 when it
        starts with none. Independent of the C locale, and safe on absurd exponents. */
    double leadingNumber (const juce::String& text);

    /** A double truncated into the 32-bit range (out-of-range values are clamped). */
    int truncateToInt (double value) noexcept;
}
