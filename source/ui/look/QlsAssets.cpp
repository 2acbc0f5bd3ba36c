/*
 * Finds a file embedded in the binary by its original name and returns a copy of its bytes, which
 * text() decodes as UTF-8.
 */
#include "QlsAssets.h"

#include "QlsBinaryAssets.h"

namespace qls::assets
{
    juce::MemoryBlock get (const juce::String& fileName)
    {
        for (int i = 0; i < QlsBinary::namedResourceListSize; ++i)
        {
            if (fileName != QlsBinary::originalFilenames[i])
                continue;

            int size = 0;
            // The lookup wants the resource name, which shares its index with the file name.
            if (const auto* data = QlsBinary::getNamedResource (QlsBinary::namedResourceList[i], size))
                return { data, (size_t) size };
        }

        return {};
    }

    juce::String text (const juce::String& fileName)
    {
        const auto block = get (fileName);
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
    }
}
