#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qls
{
    /** The typeface name every font of the plug-in carries; the look-and-feel maps it to the
        embedded Plus Jakarta Sans faces. */
    inline constexpr const char* fixedTypefaceName = "FIXED_PJSR";

    /** Style flags of makeFont. */
    enum FontStyle : int
    {
        regular = 0,
        bold = 1,
        italic = 2,
        underlined = 4
    };

    /** Sizes in the layout's units are a little larger than JUCE heights: the typeface's em box is
        taller than its visible glyphs. */
    inline constexpr float fontSizeToHeight = 0.7830917f;

    /** The plug-in's font: style flags (bold 1, italic 2, underlined 4) and a size in layout
        units. Any thread. */
    juce::Font makeFont (int styleFlags, float size);

    /** The embedded typefaces, loaded once per process. Any thread. */
    juce::Typeface::Ptr regularTypeface();
    juce::Typeface::Ptr mediumTypeface();
}
