#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qls
{
    /** The colour with its alpha multiplied by `factor`, rounded and kept within 0 … 255. */
    inline juce::Colour scaledAlpha (juce::Colour c, float factor)
    {
        return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c.getAlpha() * factor)));
    }

    /** A rounded rectangle path with only the chosen corners rounded. */
    inline juce::Path roundedPath (juce::Rectangle<float> r, float corner, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
    {
        juce::Path p;
        p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, topLeft, topRight, bottomLeft, bottomRight);
        return p;
    }

    /** The outline of a pill filling a w × h button: half a pixel beyond its edges, so that the
        anti-aliased rim reaches them. */
    inline juce::Path pillPath (float w, float h)
    {
        return roundedPath ({ -0.5f, -0.5f, w + 1.0f, h + 1.0f }, juce::jmin (w + 1.0f, h + 1.0f) / 2.0f, true, true, true, true);
    }

    /** Draws an icon centred in `area` with its aspect kept; nothing when the area is empty. */
    inline void drawIcon (juce::Graphics& g, const juce::Drawable* icon, juce::Rectangle<float> area, float opacity)
    {
        if (icon != nullptr && ! area.isEmpty() && opacity > 0.0f)
            icon->drawWithin (g, area, juce::RectanglePlacement::centred, opacity);
    }
}
