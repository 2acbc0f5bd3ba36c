/*
 * Turns a key text such as "F#min" into a pitch counted from C = 1 plus a minor flag, and works
 * out how far a loop must be transposed to meet the uploaded one. Neither function keeps state:
 * the first fills the record it is given, the second takes plain numbers that such a record can
 * supply.
 */
#include "QlsMatchData.h"

#include <cstring>

void QlsMatchData::parseKeyName (QlsMatchData& record, juce::String& keyText)
{
    const auto asGiven = keyText;
    record.keyName = asGiven;
    record.key = 0;
    record.minor = false;

    if (keyText.isEmpty())
        return;

    for (const auto* suffix : { "minor", "min", "m" })
    {
        if (keyText.endsWithIgnoreCase (suffix))
        {
            record.minor = true;
            keyText = keyText.dropLastCharacters ((int) std::strlen (suffix));
            break;
        }
    }

    const auto odd = [&]
    {
        juce::Logger::writeToLog ("Ignoring odd key information: " + asGiven);
        record.key = 0;
    };

    if (keyText.length() >= 3)
    {
        odd();
        record.minor = false;
        return;
    }

    int accidental = 0;

    // A flat sign counts only as the second character, so a lone "b" is the note B (12) while "bb"
    // is B flat, 12 - 1 = 11.
    if (keyText.length() == 2)
    {
        if (keyText.endsWithChar ('#'))
        {
            keyText = keyText.dropLastCharacters (1);
            accidental = 1;
        }
        else if (keyText.endsWithChar ('b'))
        {
            keyText = keyText.dropLastCharacters (1);
            accidental = -1;
        }
    }

    static constexpr std::pair<const char*, int> letters[] = { { "C", 1 }, { "D", 3 }, { "E", 5 }, { "F", 6 }, { "G", 8 }, { "A", 10 }, { "B", 12 } };

    for (const auto& [letter, value] : letters)
    {
        if (keyText.startsWithIgnoreCase (letter))
        {
            record.key = value + accidental;
            return;
        }
    }

    odd();
}

int QlsMatchData::keyShift (int uploadedPitch, bool uploadedMinor, int matchPitch, bool matchMinor)
{
    auto n = uploadedPitch - matchPitch;

    // A minor match equals the major key 3 semitones up: uploaded C major (1) against A minor (10)
    // gives -9, then -12, folded to 0 below.
    if (uploadedMinor != matchMinor)
        n += matchMinor ? -3 : 3;

    while (n > 6)
        n -= 12;

    while (n < -5)
        n += 12;

    return n;
}
