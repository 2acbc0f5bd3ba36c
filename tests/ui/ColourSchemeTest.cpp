#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsColourSchemeManager.h"
#include "ui/look/QlsContrast.h"
#include "ui/look/QlsFonts.h"
#include "ui/look/QlsLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    const SchemeColours defaults;
    const SchemeColours light { 0xFFFFFFFF, 0xFFE0E0E0, 0xFF3366CC };

    juce::uint32 argb (const QlsColourScheme& s, int k) { return s[k].getARGB(); }
}

TEST (ColourScheme, DarkAndLightBackgroundsChooseTheForeground)
{
    struct Case
    {
        SchemeColours colours;
        juce::uint32 fg, inv;
        bool dark;
    };
    // Each case pairs a colour set with the foreground and inverse it must lead to: the dark
    // defaults give white on black, the light set black on white.
    for (const auto& c : { Case { defaults, 0xFFFFFFFF, 0xFF000000, true }, Case { light, 0xFF000000, 0xFFFFFFFF, false } })
    {
        QlsColourScheme s;
        // The same set is passed twice, so every expected value below can be worked out from
        // c.colours alone.
        s.setColours (c.colours, c.colours, 1.0f);
        EXPECT_EQ (s.getForeground().getARGB(), c.fg);
        EXPECT_EQ (s.getInverse().getARGB(), c.inv);
        EXPECT_EQ (s.isDarkScheme(), c.dark);

        // Constants, whatever the colours.
        EXPECT_EQ (argb (s, 0), 0xFF7FFF00u);
        EXPECT_EQ (argb (s, 78), 0xFFF84948u);
        EXPECT_EQ (argb (s, 92), 0x00000000u);

        // A sample of the derivation: foreground with alpha, accent, inverse and the mixes.
        EXPECT_EQ (argb (s, 3), (c.fg & 0x00FFFFFF) | 0x80000000u);
        EXPECT_EQ (argb (s, 32), c.fg);
        EXPECT_EQ (argb (s, 33), c.inv);
        EXPECT_EQ (argb (s, 40), c.colours.bg1);
        EXPECT_EQ (argb (s, 41), c.colours.bg2);
        EXPECT_EQ (argb (s, 47), c.colours.accent);
        // The expected mixes use JUCE's own interpolation, so rounding cannot make them differ
        // from the table by a single step.
        EXPECT_EQ (s[1], juce::Colour (c.colours.bg1).interpolatedWith (juce::Colour (c.colours.bg2), 0.5f));
        EXPECT_EQ (s[71], s.getInverse().interpolatedWith (s.getMid(), 0.1f));
        EXPECT_EQ (s[82], juce::Colour (0xFFFF0000).interpolatedWith (s.getForeground(), 0.5f));

        // The lighter of the two mid tints is entry 60 on dark schemes and 61 on light ones.
        EXPECT_EQ (s[c.dark ? 60 : 61].getLightness() > s[c.dark ? 61 : 60].getLightness(), true);
        EXPECT_EQ (s[60].getAlpha(), 0x33);
    }
}

TEST (ColourScheme, ListenersAreToldLastAddedFirstAndMayRemoveOthersDuringTheWalk)
{
    // Logs its id before it runs onChange, so a listener that removes itself during the call still
    // leaves its mark in the log.
    struct Recorder : QlsColourScheme::Listener
    {
        Recorder (std::vector<int>& l, int i)
            : log (l),
              id (i)
        {
        }
        void colourSchemeChanged() override
        {
            log.push_back (id);
            if (onChange)
                onChange();
        }
        std::vector<int>& log;
        int id;
        std::function<void()> onChange;
    };

    QlsColourScheme s;
    std::vector<int> log;
    Recorder a (log, 1), b (log, 2), c (log, 3);
    s.addListener (&a);
    s.addListener (&b);
    // The second add of b must not count: the single removal in c's callback has to be enough to
    // keep 2 out of the log.
    s.addListener (&b);
    s.addListener (&c);
    c.onChange = [&]
    {
        s.removeListener (&c);
        s.removeListener (&b);
    };

    // The walk starts at c, which logs 3 and removes itself and b; a is still reached and logs 1.
    // A walk that kept a stale position could skip a or call b.
    s.setColours (defaults, defaults, 1.0f);
    EXPECT_EQ (log, (std::vector<int> { 3, 1 }));

    log.clear();
    s.setColours (defaults, light, 0.5f);
    EXPECT_EQ (log, (std::vector<int> { 1 }));
}

TEST (ColourScheme, TheManagerAnimatesOverTwoSecondsAndKeepsOnlyTheLastPendingChange)
{
    QlsColourScheme s;
    juce::Component target;
    QlsColourSchemeManager manager (s, target);
    manager.setImmediately (defaults);
    const SchemeColours second { 0xFF202020, 0xFF303030, 0xFFFF8800 };

    manager.animateTo (light);
    // 24 of the 48 steps leave the animation halfway, so the background must equal neither end.
    for (int i = 0; i < 24; ++i)
        manager.step();
    EXPECT_TRUE (manager.isAnimating());
    EXPECT_NE (s.getBg1().getARGB(), light.bg1);
    EXPECT_NE (s.getBg1().getARGB(), defaults.bg1);

    manager.animateTo (second);
    manager.animateTo (defaults); // replaces the pending target
    for (int i = 0; i < 24; ++i)
        manager.step();
    EXPECT_EQ (s.getBg1().getARGB(), light.bg1); // the first animation ended where it aimed
    EXPECT_TRUE (manager.isAnimating());         // and the last change started at once

    int ticks = 0;
    // The limit of 100 turns an animation that never ends into a failed count instead of a hanging
    // test.
    while (manager.isAnimating() && ticks < 100)
    {
        manager.step();
        ++ticks;
    }
    // A full 48 steps are still needed, so the step that ended the first animation used up none of
    // the next one's.
    EXPECT_EQ (ticks, 48);
    EXPECT_EQ (s.getBg1().getARGB(), defaults.bg1);
    EXPECT_EQ (s.getAccent().getARGB(), defaults.accent);
}

TEST (Fonts, MakeFontScalesSizesAndTheLookAndFeelMapsItToTheEmbeddedFaces)
{
    const auto medium = qls::makeFont (qls::bold, 20.0f);
    EXPECT_EQ (medium.getTypefaceName(), "FIXED_PJSR");
    EXPECT_EQ (medium.getTypefaceStyle(), "Bold");
    // The requested size is scaled by about 0.783, so 20 becomes 15.66. A request of 0.05 would
    // give 0.039 and is held at 0.1.
    EXPECT_NEAR (medium.getHeight(), 15.661834f, 1.0e-5f);
    EXPECT_FLOAT_EQ (qls::makeFont (qls::regular, 0.05f).getHeight(), 0.1f);
    EXPECT_EQ (qls::makeFont (qls::bold | qls::italic, 10.0f).getTypefaceStyle(), "Bold Italic");
    EXPECT_EQ (qls::makeFont (qls::italic, 10.0f).getTypefaceStyle(), "Italic");
    EXPECT_TRUE (qls::makeFont (qls::underlined, 10.0f).isUnderlined());

    QlsLookAndFeel lf;
    // The font carries only a placeholder name; the look-and-feel turns it into a real face, and
    // bold becomes the Medium cut.
    const auto bold = lf.getTypefaceForFont (medium);
    const auto regular = lf.getTypefaceForFont (qls::makeFont (qls::regular, 20.0f));
    ASSERT_NE (bold, nullptr);
    ASSERT_NE (regular, nullptr);
    EXPECT_EQ (bold->getName(), "Plus Jakarta Sans");
    EXPECT_EQ (bold->getStyle(), "Medium");
    EXPECT_EQ (regular->getStyle(), "Regular");

    // The look-and-feel's own scheme is the product's default, whatever the user chose.
    EXPECT_EQ (lf.getActiveScheme()[40].getARGB(), defaults.bg1);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0x00FFFFFFu);
}

TEST (LookAndFeel, TooltipsWrapOnARoundedBackground)
{
    QlsLookAndFeel lf;
    const juce::String tip ("A tooltip long enough that it has to wrap onto a second line because it is much wider than four hundred pixels would allow");
    // The area is far larger than the tip needs, so the width limit checked below comes from the
    // tooltip and not from the screen.
    const auto bounds = lf.getTooltipBounds (tip, { 10, 10 }, { 0, 0, 2000, 2000 });
    EXPECT_LE (bounds.getWidth(), 400 + 16);
    EXPECT_GT (bounds.getHeight(), 30);

    // The image starts fully transparent, so a pixel's alpha tells whether drawTooltip painted
    // there.
    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        juce::Graphics g (image);
        lf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
    }
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                     // rounded corner
    EXPECT_GT (image.getPixelAt (bounds.getWidth() / 2, 2).getAlpha(), 0); // background
}

//==============================================================================
TEST (Contrast, RatiosAreWcagsFromLinearisedLuminanceWithTranslucentColoursComposited)
{
    namespace c = qls::contrast;
    struct Case
    {
        juce::uint32 top, under;
        float ratio;
    };
    for (const auto& k : { Case { 0xFF000000, 0xFFFFFFFF, 21.0f }, Case { 0xFFFFFFFF, 0xFFFFFFFF, 1.0f }, Case { 0xFF767676, 0xFFFFFFFF, 4.54f },
             Case { 0xFF777777, 0xFFFFFFFF, 4.48f }, Case { 0x80000000, 0xFFFFFFFF, 4.06f }, Case { 0x00000000, 0xFF102832, 1.0f } })
        EXPECT_NEAR (c::ratio (juce::Colour (k.top), juce::Colour (k.under)), k.ratio, 0.03f) << juce::String::toHexString ((int) k.top);

    // A faint colour is made readable within its hue; one that reads already is kept.
    const std::array<juce::Colour, 2> backgrounds { juce::Colour (0xFFF4F1F8), juce::Colour (0xFFDCE7EC) };
    const auto faint = juce::Colour (0x59000000);
    const auto raised = c::readable (faint, juce::Colours::black, backgrounds, c::textMinimum);
    EXPECT_GE (c::worstRatio (raised, backgrounds), c::textMinimum);
    EXPECT_GT (raised.getAlpha(), faint.getAlpha());
    EXPECT_EQ (c::readable (juce::Colours::black, juce::Colours::black, backgrounds, c::textMinimum), juce::Colours::black);
}

namespace
{
    /** The schemes the plug-in ships with or shows in its pictures: the default, light ones
        with their own accent and with the default accent, and a white one. */
    struct BuiltInScheme
    {
        const char* name;
        SchemeColours colours;
    };
    const BuiltInScheme builtInSchemes[] = {
        { "default (dark)", {} },
        { "light", { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF007F6A } },
        { "light, default accent", { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF00C2A2 } },
        { "white, default accent", { 0xFFFFFFFF, 0xFFE0E0E0, 0xFF00C2A2 } },
        { "white, blue accent", { 0xFFFFFFFF, 0xFFE0E0E0, 0xFF3366CC } },
        { "dark, default accent on black", { 0xFF000000, 0xFF101010, 0xFF00C2A2 } },
    };

    using Backgrounds = std::vector<juce::Colour>;

    /** Each surface with `layer` over it (a pill, a track, a tinted circle). */
    Backgrounds under (const QlsColourScheme& s, juce::Colour layer)
    {
        Backgrounds b;
        for (const auto surface : s.getSurfaces())
            b.push_back (qls::contrast::over (layer, surface));
        return b;
    }

    /** One thing the panels draw: the colour they draw it in, what it lies on, and the ratio it
        must reach (4.5 for text, 3 for large text, icons, waveforms and outlines). */
    struct Role
    {
        const char* name;
        float minimum;
        std::function<juce::Colour (const QlsColourScheme&)> colour;
        std::function<Backgrounds (const QlsColourScheme&)> backgrounds;
    };

    std::vector<Role> everyRole()
    {
        constexpr auto text = qls::contrast::textMinimum, graphic = qls::contrast::graphicMinimum;
        const auto surfaces = [] (const QlsColourScheme& s)
        { return s.getSurfaces(); };
        const auto on = [] (int entry)
        { return [entry] (const QlsColourScheme& s)
          { return under (s, s[entry]); }; };
        const auto fill = [] (std::function<juce::Colour (const QlsColourScheme&)> f)
        { return [f] (const QlsColourScheme& s)
          { return Backgrounds { f (s) }; }; };

        return {
            // Text
            { "titles, row titles, page indicator", text, [] (auto& s)
                { return s[32]; },
                surfaces },
            { "settings labels", text, [] (auto& s)
                { return s[34]; },
                surfaces },
            { "settings descriptions", text, [] (auto& s)
                { return s.text (68); },
                surfaces },
            { "row tempo and key line", text, [] (auto& s)
                { return s.text (63); },
                surfaces },
            { "menu label, inactive", text, [] (auto& s)
                { return s.text (48); },
                surfaces },
            { "menu label, selected", text, [] (auto& s)
                { return s[46]; },
                surfaces },
            { "match-mode tab, inactive", text, [] (auto& s)
                { return s.text (22); },
                surfaces },
            { "match-mode tab, under the pointer", text, [] (auto& s)
                { return s.text (23); },
                surfaces },
            { "match-mode tab, chosen", text, [] (auto& s)
                { return s.text (21); },
                surfaces },
            { "empty page body", text, [] (auto& s)
                { return s.text (35); },
                surfaces },
            { "BUY", text, [] (auto& s)
                { return s.getAccentLabel(); },
                on (25) },
            { "OWNED", text, [] (auto& s)
                { return s.text (26); },
                surfaces },
            { "switch, off", text, [] (auto& s)
                { return s.text (5); },
                on (6) },
            { "switch, on", text, [] (auto& s)
                { return s[1]; },
                fill ([] (auto& s)
                    { return s[2]; }) },
            { "choice, not chosen", text, [] (auto& s)
                { return s.text (5); },
                on (6) },
            { "choice, chosen", text, [] (auto& s)
                { return s[1]; },
                fill ([] (auto& s)
                    { return s[2]; }) },
            { "slider value on its track", text, [] (auto& s)
                { return s.text (32); },
                on (6) },
            { "slider value on its fill", text, [] (auto& s)
                { return s.textOn (s[32], s.graphic (14)); },
                fill ([] (auto& s)
                    { return s.graphic (14); }) },
            { "pop-up menu items", text, [] (auto& s)
                { return s[72]; },
                fill ([] (auto& s)
                    { return s[71]; }) },
            { "tooltips", text, [] (auto& s)
                { return s[51]; },
                on (50) },
            { "login field: what is missing", text, [] (auto& s)
                { return s.textOver (82, 36); },
                on (36) },
            { "login field: red icon", graphic, [] (auto& s)
                { return s.graphic (82); },
                on (36) },
            // Icons, waveforms, outlines
            { "user menu icons", graphic, [] (auto& s)
                { return s.textOn (s[72], s[71]); },
                fill ([] (auto& s)
                    { return s[71]; }) },
            { "menu icon, inactive", graphic, [] (auto& s)
                { return s.graphic (48); },
                surfaces },
            { "waveform", graphic, [] (auto& s)
                { return s.graphic (66); },
                surfaces },
            { "waveform, played", graphic, [] (auto& s)
                { return s.graphic (67); },
                surfaces },
            { "play icon and heart", graphic, [] (auto& s)
                { return s.getAccentLabel(); },
                on (16) },
            { "switch, off: edge and knob", graphic, [] (auto& s)
                { return s.graphic (8); },
                surfaces },
            { "slider track edge", graphic, [] (auto& s)
                { return s.graphic (3); },
                surfaces },
            { "slider fill", graphic, [] (auto& s)
                { return s.graphic (14); },
                surfaces },
            { "choice outline", graphic, [] (auto& s)
                { return s.graphic (7); },
                surfaces },
            { "pop-up edges", graphic, [] (auto& s)
                { return s.graphic (3); },
                surfaces },
            { "loading arc", graphic, [] (auto& s)
                { return s.graphic (53); },
                surfaces },
            { "keyboard focus ring", graphic, [] (auto& s)
                { return s.getFocusRing(); },
                surfaces },
        };
    }
}

// The ratios come from each scheme's colours, not from pictures: every role over every
// background it can lie on, which includes both ends of the background gradient.
TEST (Contrast, EveryTextAndGraphicRoleReadsInEveryBuiltInScheme)
{
    const auto roles = everyRole();
    for (const auto& scheme : builtInSchemes)
    {
        QlsColourScheme s;
        s.setColours (scheme.colours, scheme.colours, 1.0f);
        for (const auto& role : roles)
        {
            const auto colour = role.colour (s);
            for (const auto background : role.backgrounds (s))
                EXPECT_GE (qls::contrast::ratio (colour, background), role.minimum)
                    << scheme.name << ": " << role.name << " " << colour.toDisplayString (true) << " on " << background.toDisplayString (false);
        }
    }
}

TEST (Contrast, ReadableColoursLeaveTheStoredSchemeAndItsPaletteAsTheyAre)
{
    QlsColourScheme s;
    const SchemeColours lightDefaultAccent { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF00C2A2 };
    s.setColours (lightDefaultAccent, lightDefaultAccent, 1.0f);
    // The palette keeps the user's accent and the faint entries; only what is drawn is derived.
    EXPECT_EQ (s[66].getARGB(), 0x8000C2A2u);
    EXPECT_EQ (s[48].getARGB(), 0x59000000u);
    EXPECT_NE (s.graphic (66), s[66]);
    EXPECT_NE (s.text (48), s[48]);
    EXPECT_EQ (s.text (32), s[32]); // black on a light scheme reads already
}

TEST (LookAndFeel, TheResizeGripShowsOnlyUnderThePointer)
{
    QlsLookAndFeel look;
    const auto drawn = [&look] (bool over, bool dragging)
    {
        juce::Image image (juce::Image::ARGB, 16, 16, true);
        juce::Graphics g (image);
        look.drawCornerResizer (g, 16, 16, over, dragging);
        int marked = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                marked += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return marked;
    };
    EXPECT_EQ (drawn (false, false), 0); // nothing over the menu in a still picture
    EXPECT_GT (drawn (true, false), 10);
    EXPECT_GT (drawn (false, true), 10);
}
