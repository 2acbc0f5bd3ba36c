#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

class QlsSettings;

//==============================================================================
/** The three colours a user chooses: two backgrounds and an accent. */
struct SchemeColours
{
    juce::uint32 bg1 = 0xFF361F44;
    juce::uint32 bg2 = 0xFF102832;
    juce::uint32 accent = 0xFF00C2A2;

    bool operator== (const SchemeColours& o) const noexcept { return bg1 == o.bg1 && bg2 == o.bg2 && accent == o.accent; }
    bool operator!= (const SchemeColours& o) const noexcept { return ! operator== (o); }
};

/** "colourBg1", "colourBg2" and "colourAccent" from the settings, with the product's defaults.
    Any thread. */
SchemeColours readSchemeColours (QlsSettings& settings);

//==============================================================================
/** The palette every panel and widget of one editor draws with: 94 entries derived from the user's
    three colours. Drawing code reads entries by index; the palette is computed once per change.
    Message thread.
*/
class QlsColourScheme
{
public:
    static constexpr int numEntries = 94;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The palette changed. A listener may remove itself or others from inside the call. */
        virtual void colourSchemeChanged() = 0;
    };

    QlsColourScheme();

    /** Mixes `from` and `to` by t (0 … 1), derives the palette and tells every listener, the last
        added first. */
    void setColours (const SchemeColours& from, const SchemeColours& to, float t);

    /** Palette entry k (0 … 93). */
    juce::Colour operator[] (int k) const noexcept { return palette[(size_t) juce::jlimit (0, numEntries - 1, k)]; }
    juce::Colour entry (int k) const noexcept { return (*this)[k]; }

    juce::Colour getBg1() const noexcept { return bg1; }
    juce::Colour getBg2() const noexcept { return bg2; }
    juce::Colour getMid() const noexcept { return mid; }
    juce::Colour getAccent() const noexcept { return accent; }
    juce::Colour getForeground() const noexcept { return fg; }
    juce::Colour getInverse() const noexcept { return inv; }
    bool isDarkScheme() const noexcept { return isDark; }

    //==============================================================================
    /** What text and graphics of the panels lie on: both ends of the background gradient and
        their mix, each bare and under a result row's two fills and the bottom menu's band. */
    const std::vector<juce::Colour>& getSurfaces() const noexcept { return surfaces; }

    /** Entry k as text is drawn in it on the surfaces: the entry itself where it reads at 4.5:1
        on all of them, else the nearest colour of its hue that does (qls::contrast::readable).
        Derived on first use after a change. */
    juce::Colour text (int k) const;

    /** Entry k as an icon, a waveform or a control's outline: at least 3:1 on the surfaces. */
    juce::Colour graphic (int k) const;

    /** Entry k as text on a translucent layer (entry `layer`, a field or a pill) over the
        surfaces. Derived at each call: for colours set on a change, not for every paint. */
    juce::Colour textOver (int k, int layer) const;

    /** Text on an opaque fill of its own (a pill, a pop-up): at least 4.5:1 on that fill. */
    juce::Colour textOn (juce::Colour colour, juce::Colour fill) const;

    /** Accent text on the accent's faint pill (entry 25, "BUY"): at least 4.5:1 there. */
    juce::Colour getAccentLabel() const noexcept { return accentLabel; }

    /** The keyboard focus ring: outer ring at 3:1 on the surfaces, inner line in the inverse so
        that the ring also stands out from the control's own fill. */
    juce::Colour getFocusRing() const { return graphic (14); }

    /** The shade of a shadow: black at `darkAlpha` on a dark scheme; on a light one a quarter of
        it, since the same shade over a near-white panel reads as a heavy grey band. */
    juce::Colour shadow (juce::uint8 darkAlpha) const noexcept
    {
        return juce::Colours::black.withAlpha ((juce::uint8) (isDark ? darkAlpha : darkAlpha / 4));
    }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    int getNumListeners() const noexcept { return (int) listeners.size(); }

private:
    void derivePalette();
    void deriveReadable();

    std::array<juce::Colour, numEntries> palette;
    std::vector<juce::Colour> surfaces;
    mutable std::array<juce::Colour, numEntries> textEntries, graphicEntries;
    mutable std::array<bool, numEntries> textKnown {}, graphicKnown {};
    juce::Colour accentLabel;
    std::vector<Listener*> listeners;
    juce::Colour bg1, bg2, mid, accent, fg, inv;
    bool isDark = true;

    JUCE_DECLARE_NON_COPYABLE (QlsColourScheme)
};
