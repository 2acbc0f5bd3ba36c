#include "QlsSafeFileName.h"

namespace qls
{
    juce::String safeFileName (const juce::String& text)
    {
        constexpr int maxLength = 120;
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
}
