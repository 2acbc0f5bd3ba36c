/*
 * Turns three chosen colours into an indexed palette and finds variants of its entries that stay
 * readable on the backgrounds. setColours() mixes two colour sets, picks black or white as
 * foreground, derives the palette and the surfaces, and only then calls the listeners, so they
 * already read the new state. text() and graphic() fill their caches on demand until the next
 * change clears them, while textOver() and textOn() compute at each call.
 */
#include "QlsColourScheme.h"

#include "core/QlsSettings.h"
#include "ui/look/QlsContrast.h"

#include <algorithm>
#include <cmath>

SchemeColours readSchemeColours (QlsSettings& settings)
{
    // These fallbacks repeat the default member values of SchemeColours, so both places must
    // change together.
    return { parseColour (settings.getValue ("colourBg1", "FF361F44")),
        parseColour (settings.getValue ("colourBg2", "FF102832")),
        parseColour (settings.getValue ("colourAccent", "FF00C2A2")) };
}

//==============================================================================
namespace
{
    const juce::Colour unset { 0xFF7FFF00 };
    const juce::Colour alertRed { 0xFFF84948 };

    // Replaces the alpha rather than scaling it. The juce::uint8 parameter selects JUCE's 0 to 255
    // overload, not the float one.
    juce::Colour withAlpha (juce::Colour c, juce::uint8 alpha) { return c.withAlpha (alpha); }

    // The midpoint of the strongest and weakest channel: for 0xFF361F44 that is (68 + 31) / 2 /
    // 255, about 0.19.
    float hslLightness (juce::Colour c)
    {
        const auto hi = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
        const auto lo = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
        return (float) (hi + lo) / 2.0f / 255.0f;
    }
}

QlsColourScheme::QlsColourScheme()
{
    palette.fill (unset);
    // derivePalette() skips index 78, so this assignment holds through every colour change.
    palette[78] = alertRed;
    textEntries.fill (unset);
    graphicEntries.fill (unset);
    accentLabel = unset;
    bg1 = bg2 = mid = accent = fg = inv = unset;
}

void QlsColourScheme::setColours (const SchemeColours& from, const SchemeColours& to, float t)
{
    // The base colours are mixed before anything is derived, so each step of an animation gets a
    // foreground and readable colours that fit its own backgrounds.
    accent = juce::Colour (from.accent).interpolatedWith (juce::Colour (to.accent), t);
    bg1 = juce::Colour (from.bg1).interpolatedWith (juce::Colour (to.bg1), t);
    bg2 = juce::Colour (from.bg2).interpolatedWith (juce::Colour (to.bg2), t);
    mid = bg1.interpolatedWith (bg2, 0.5f);

    const auto r = mid.getFloatRed(), g = mid.getFloatGreen(), b = mid.getFloatBlue();
    // The weights add up to 1, which keeps the result between 0 and 1. The default backgrounds mix
    // to about (35, 35, 59), giving roughly 0.15: a dark scheme with a white foreground.
    const auto brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    isDark = brightness <= 0.5f;
    fg = isDark ? juce::Colours::white : juce::Colours::black;
    inv = isDark ? juce::Colours::black : juce::Colours::white;

    derivePalette();

    // Walk a copy from the back: a listener may remove itself or others while it is called, and
    // only those still registered are called.
    const auto snapshot = listeners;
    // A listener added during this walk is not in the copy and is first called at the next change.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (std::find (listeners.begin(), listeners.end(), *it) != listeners.end())
            (*it)->colourSchemeChanged();
}

void QlsColourScheme::derivePalette()
{
    const auto F = fg, I = inv, M = mid, A = accent, B1 = bg1;
    auto& p = palette;

    p[1] = M;
    p[2] = F;
    p[3] = withAlpha (F, 0x80);
    p[4] = withAlpha (F, 0x33);
    p[5] = withAlpha (F, 0x99);
    p[6] = withAlpha (F, 0x1a);
    p[7] = withAlpha (F, 0x1a);
    p[8] = withAlpha (F, 0x4c);
    p[9] = F;
    p[10] = withAlpha (F, 0x33);
    p[11] = withAlpha (F, 0x66);
    p[12] = F;
    p[13] = withAlpha (F, 0x26);
    p[14] = A;
    p[15] = withAlpha (A, 0x1a);
    p[16] = withAlpha (A, 0x33);
    p[17] = withAlpha (A, 0x40);
    p[18] = withAlpha (A.interpolatedWith (I, 0.4f), 0x33);
    p[19] = A.interpolatedWith (F, 0.3f);
    p[20] = F;
    p[21] = F;
    p[22] = withAlpha (F, 0x80);
    p[23] = withAlpha (F, 0xb2);
    p[24] = A;
    p[25] = withAlpha (A, 0x26);
    p[26] = A;
    p[27] = withAlpha (A, 0x40);
    p[28] = withAlpha (F, 0x99);
    p[29] = withAlpha (F, 0xcc);
    p[30] = withAlpha (F, 0x26);
    p[31] = withAlpha (F, 0x59);
    p[32] = F;
    p[33] = I;
    p[34] = F;
    p[35] = withAlpha (F, 0x80);
    p[36] = withAlpha (F, 0x1a);
    p[37] = F;
    p[38] = withAlpha (F, 0x80);
    p[39] = withAlpha (F, 0x40);
    p[40] = B1;
    p[41] = bg2;
    p[42] = I;
    p[43] = withAlpha (F, 0x0d);
    p[44] = withAlpha (I, 0x1a);
    p[45] = withAlpha (F, 0x1a);
    p[46] = F;
    p[47] = A;
    p[48] = withAlpha (F, 0x59);
    p[49] = withAlpha (F, 0x40);
    p[50] = withAlpha (I.interpolatedWith (F, 0.1f), 0x99);
    p[51] = F.interpolatedWith (I, 0.1f);
    p[52] = M.interpolatedWith (I, 0.25f);
    p[53] = A;
    p[54] = withAlpha (B1.interpolatedWith (F, 0.5f), 0x0d);
    p[55] = F;
    p[56] = M;
    p[57] = withAlpha (F, 0x0d);
    p[58] = F;
    p[59] = F;

    const auto L = hslLightness (M);
    const auto lighter = withAlpha (M.withLightness (L + 0.2f), 0x33);
    const auto darker = withAlpha (M.withLightness (L - 0.2f).interpolatedWith (A, 0.1f), 0x33);
    // The pair swaps with the scheme: entry 60 lifts a dark background and deepens a light one,
    // and entry 61 does the opposite.
    p[60] = isDark ? lighter : darker;
    p[61] = isDark ? darker : lighter;

    p[62] = A;
    p[63] = withAlpha (F, 0xa6);
    p[64] = withAlpha (I, 0xb2);
    p[65] = withAlpha (F, 0xe6);
    p[66] = withAlpha (A, 0x80);
    p[67] = A;
    p[68] = withAlpha (F, 0x73);
    p[69] = withAlpha (I, 0x4c);
    p[70] = withAlpha (I, 0x26);
    p[71] = I.interpolatedWith (M, 0.1f);
    p[72] = withAlpha (F, 0xe6);
    p[73] = F;
    p[74] = F;
    p[75] = withAlpha (F, 0x1a);
    p[76] = withAlpha (F, 0x33);
    p[77] = withAlpha (F, 0x1a);
    p[79] = M.interpolatedWith (I, 0.1f);
    p[80] = withAlpha (F, 0x66);
    p[81] = F;
    p[82] = juce::Colour (0xFFFF0000).interpolatedWith (F, 0.5f);
    p[83] = I;
    p[84] = F;
    p[85] = withAlpha (F, 0x1a);
    p[86] = A;
    p[87] = F;
    p[88] = withAlpha (F, 0x1a);
    p[89] = withAlpha (F, 0x80);
    p[90] = withAlpha (F, 0x0d);
    p[91] = A;
    p[92] = juce::Colour (0x00000000);
    p[93] = withAlpha (F, 0x80);

    // Must stay last, since it reads entries 25, 44, 60 and 61.
    deriveReadable();
}

void QlsColourScheme::deriveReadable()
{
    namespace c = qls::contrast;

    surfaces.clear();
    // The default Colour is transparent and leaves the base bare, so three bases under four layers
    // give 12 surfaces.
    for (const auto base : { bg1, bg2, mid })
        for (const auto layer : { juce::Colour(), palette[60], palette[61], palette[44] })
            surfaces.push_back (c::over (layer, base));

    // Without this reset, text() and graphic() would go on returning colours derived for the
    // previous backgrounds.
    textKnown.fill (false);
    graphicKnown.fill (false);

    std::vector<juce::Colour> tinted;
    // The label lies on the pill, not on the bare panel, so its contrast is measured against entry
    // 25 composited over each surface.
    for (const auto s : surfaces)
        tinted.push_back (c::over (palette[25], s));
    accentLabel = c::readable (accent, fg, tinted, c::textMinimum);
}

juce::Colour QlsColourScheme::text (int k) const
{
    k = juce::jlimit (0, numEntries - 1, k);
    if (! textKnown[(size_t) k])
    {
        // One search may try 41 candidates against 12 surfaces, 492 ratios, hence the cache.
        textEntries[(size_t) k] = qls::contrast::readable (palette[(size_t) k], fg, surfaces, qls::contrast::textMinimum);
        textKnown[(size_t) k] = true;
    }
    return textEntries[(size_t) k];
}

juce::Colour QlsColourScheme::graphic (int k) const
{
    k = juce::jlimit (0, numEntries - 1, k);
    if (! graphicKnown[(size_t) k])
    {
        graphicEntries[(size_t) k] = qls::contrast::readable (palette[(size_t) k], fg, surfaces, qls::contrast::graphicMinimum);
        graphicKnown[(size_t) k] = true;
    }
    return graphicEntries[(size_t) k];
}

// The layer is composited over each surface first, because a translucent field shifts the
// background the text is measured against.
juce::Colour QlsColourScheme::textOver (int k, int layer) const
{
    std::vector<juce::Colour> under;
    for (const auto s : surfaces)
        under.push_back (qls::contrast::over ((*this)[layer], s));
    return qls::contrast::readable ((*this)[k], fg, under, qls::contrast::textMinimum);
}

juce::Colour QlsColourScheme::textOn (juce::Colour colour, juce::Colour fill) const
{
    const std::array<juce::Colour, 1> under { fill };
    // Mixes towards black or white by the fill, not the scheme's foreground, which may be
    // unreadable there. White on a white fill moves towards black and stops at step 11 of 20, the
    // first grey to reach 4.5:1.
    return qls::contrast::readable (colour, qls::contrast::blackOrWhiteOn (fill), under, qls::contrast::textMinimum);
}

// Null and repeated listeners are ignored, so each is called once per change. The pointer is not
// owned: a listener must remove itself before it is destroyed.
void QlsColourScheme::addListener (Listener* listener)
{
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

// Does nothing for a listener that is not registered.
void QlsColourScheme::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}
