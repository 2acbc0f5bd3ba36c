#include "QlsSafeFileName.h"

#include <juce_cryptography/juce_cryptography.h>

namespace qls
{
    namespace
    {
        constexpr int maxLength = 120;
        constexpr int hashDigits = 12;
    }

    juce::String safeFileName (const juce::String& text)
    {
        juce::String result;
        result.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const bool reserved = c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c);
            result << (reserved ? juce::juce_wchar ('_') : c);
        }

        // A leading dot would hide the file or, as "." or "..", name a folder; a trailing dot or
        // space is dropped by some file systems, which would then see a different name.
        result = result.trimCharactersAtStart (".").trimCharactersAtEnd (". ").substring (0, maxLength).trimCharactersAtEnd (". ");

        return result.isEmpty() ? juce::String ("_") : result;
    }

    juce::String uniqueSafeFileName (const juce::String& text)
    {
        const auto reduced = safeFileName (text);

        if (reduced == text)
            return reduced;

        // The hash tells the texts apart; the reduced text in front keeps the name readable. A
        // safe text, which keeps its own name, could meet one of these names only by ending in
        // "~" and the hash prefix of the very text that reduces to its start.
        const auto hash = juce::SHA256 (text.toUTF8()).toHexString().substring (0, hashDigits);
        auto head = reduced.substring (0, maxLength - 1 - hashDigits).trimCharactersAtEnd (". ");

        if (head.isEmpty())
            head = "_";

        return head + "~" + hash;
    }
}
