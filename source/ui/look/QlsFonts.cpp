/*
 * Builds fonts from style flags and a layout size, and loads the two embedded typefaces on first
 * use.
 */
#include "QlsFonts.h"

#include "ui/look/QlsAssets.h"

namespace qls
{
    juce::Font makeFont (int styleFlags, float size)
    {
        // Size 24 becomes a height of about 18.8; zero or negative sizes end at 0.1.
        const auto height = juce::jlimit (0.1f, 10000.0f, size * fontSizeToHeight);
        // The style flags of JUCE's Font are the same three bits.
        return juce::Font (fixedTypefaceName, height, styleFlags & (bold | italic | underlined));
    }

    namespace
    {
        juce::Typeface::Ptr loadFace (const char* fileName)
        {
            const auto data = assets::get (fileName);
            jassert (data.getSize() > 0);
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }
    }

    juce::Typeface::Ptr regularTypeface()
    {
        // A local static is initialised once even if several threads arrive together, and all
        // callers share the face.
        static const juce::Typeface::Ptr face = loadFace ("PlusJakartaSans-Regular.ttf");
        return face;
    }

    juce::Typeface::Ptr mediumTypeface()
    {
        static const juce::Typeface::Ptr face = loadFace ("PlusJakartaSans-Medium.ttf");
        return face;
    }
}
