#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <initializer_list>

//==============================================================================
/** Contrast as WCAG 2 measures it. JUCE's own Colour::contrasting() picks black or white by
    perceived brightness on gamma-encoded values, which is not the luminance readers are measured
    against: a colour can pass it and still read at 2:1. Any thread.
*/
namespace qls::contrast
{
    /** The smallest ratios WCAG 2 asks for: body text; large text, icons and control outlines. */
    inline constexpr float textMinimum = 4.5f;
    inline constexpr float graphicMinimum = 3.0f;

    /** Relative luminance of the colour's red, green and blue (its alpha is ignored). */
    inline float luminance (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const auto s = (float) v / 255.0f;
            return s <= 0.04045f ? s / 12.92f : std::pow ((s + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * linear (c.getRed()) + 0.7152f * linear (c.getGreen()) + 0.0722f * linear (c.getBlue());
    }

    /** The colour a possibly translucent `top` shows over an opaque `under`. */
    inline juce::Colour over (juce::Colour top, juce::Colour under)
    {
        return under.withAlpha (1.0f).overlaidWith (top);
    }

    /** The ratio of `top` (composited over `under`) to `under`, from 1 to 21. */
    inline float ratio (juce::Colour top, juce::Colour under)
    {
        const auto a = luminance (over (top, under)), b = luminance (under.withAlpha (1.0f));
        return (juce::jmax (a, b) + 0.05f) / (juce::jmin (a, b) + 0.05f);
    }

    /** The lowest ratio of `top` over any of the backgrounds. */
    template <typename Backgrounds>
    float worstRatio (juce::Colour top, const Backgrounds& backgrounds)
    {
        auto worst = 21.0f;
        for (const auto& under : backgrounds)
            worst = juce::jmin (worst, ratio (top, under));
        return worst;
    }

    /** `colour` itself when it reaches `minimum` over every background; otherwise the nearest
        readable colour of the same hue: first made more opaque, then mixed towards `towards`
        (the scheme's foreground, black or white) in small steps. The stored scheme stays as the
        user chose it; only what is drawn is derived, as hover shades are. */
    template <typename Backgrounds>
    juce::Colour readable (juce::Colour colour, juce::Colour towards, const Backgrounds& backgrounds, float minimum)
    {
        if (worstRatio (colour, backgrounds) >= minimum)
            return colour;

        constexpr int steps = 20;
        const auto alpha = colour.getFloatAlpha();
        for (int i = 1; i <= steps; ++i)
        {
            const auto candidate = colour.withAlpha (alpha + (1.0f - alpha) * (float) i / (float) steps);
            if (worstRatio (candidate, backgrounds) >= minimum)
                return candidate;
        }

        const auto opaque = colour.withAlpha (1.0f);
        for (int i = 1; i <= steps; ++i)
        {
            const auto candidate = opaque.interpolatedWith (towards.withAlpha (1.0f), (float) i / (float) steps);
            if (worstRatio (candidate, backgrounds) >= minimum)
                return candidate;
        }
        return towards.withAlpha (1.0f);
    }

    /** Black or white, whichever reads better on `under`. */
    inline juce::Colour blackOrWhiteOn (juce::Colour under)
    {
        return ratio (juce::Colours::black, under) >= ratio (juce::Colours::white, under) ? juce::Colours::black : juce::Colours::white;
    }
}
