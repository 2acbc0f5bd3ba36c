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

    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    int getNumListeners() const noexcept { return (int) listeners.size(); }

private:
    void derivePalette();

    std::array<juce::Colour, numEntries> palette;
    std::vector<Listener*> listeners;
    juce::Colour bg1, bg2, mid, accent, fg, inv;
    bool isDark = true;

    JUCE_DECLARE_NON_COPYABLE (QlsColourScheme)
};
