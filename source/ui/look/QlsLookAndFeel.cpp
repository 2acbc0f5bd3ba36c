#include "QlsLookAndFeel.h"

#include "ui/look/QlsFonts.h"

QlsLookAndFeel::QlsLookAndFeel()
    : regularFace (qls::regularTypeface()),
      boldFace (qls::mediumTypeface())
{
    // The look-and-feel's own colours are the product's defaults, not the user's.
    const SchemeColours defaults;
    ownScheme.setColours (defaults, defaults, 0.0f);

    // Transparent, so that the menu window's rounded corners show.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0x00FFFFFF));
}

void QlsLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize, bool isMouseOver, bool)
{
    const auto& s = *activeScheme;
    g.setColour (s[isMouseOver ? 31 : 30]);

    // A bar can carry its own margin in its "spacing" property; without one the margin is 1 pixel.
    // On a vertical bar 10 wide, a spacing of 2 leaves a thumb 10 - 2 * 2 = 6 wide. The clamps to
    // 0 keep a very small bar from giving a negative size.
    const auto spacingVar = bar.getProperties()["spacing"];
    const int spacing = spacingVar.isVoid() ? 1 : (int) spacingVar;

    juce::Rectangle<float> thumb;
    if (vertical)
        thumb = { (float) (x + spacing), (float) (thumbStart + 1), (float) juce::jmax (0, width - 2 * spacing), (float) juce::jmax (0, thumbSize - 2) };
    else
        thumb = { (float) (thumbStart + spacing), (float) (y + 1), (float) juce::jmax (0, thumbSize - 2 * spacing), (float) juce::jmax (0, height - 2) };

    g.fillRoundedRectangle (thumb, 4.0f);
}

juce::Typeface::Ptr QlsLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // A style that contains "Bold", such as "Bold Italic", gets the bold face; every other style
    // of this typeface name gets the regular one.
    if (font.getTypefaceName() == qls::fixedTypefaceName)
        return font.getTypefaceStyle().contains ("Bold") ? boldFace : regularFace;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void QlsLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto& s = *activeScheme;
    g.setColour (s[71]);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.5f);
    // An edge that sets the menu off the panel under it, on light schemes as on dark ones.
    g.setColour (s.graphic (3));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 3.5f, 1.0f);
}

void QlsLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    const auto& s = *activeScheme;
    const auto itemColour = s[72];

    // The base class moves an item's text right by half its font height when the item has an
    // icon; an item without one is moved the same, so that every text of a menu starts in one
    // column.
    if (icon == nullptr && ! isSeparator)
    {
        auto shifted = area;
        shifted.removeFromLeft (juce::roundToInt ((float) area.reduced (1).getHeight() / 1.3f * 0.5f));
        if (isHighlighted && isActive)
        {
            g.setColour (s[71].darker (0.1f));
            g.fillRect (area);
        }
        juce::LookAndFeel_V4::drawPopupMenuItem (g, shifted, isSeparator, isActive, false, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour != nullptr ? textColour : &itemColour);
        return;
    }

    if (isHighlighted && isActive && ! isSeparator)
    {
        // The base class fills the highlight with its own colour and then draws over it; the
        // highlight is filled here instead and the base draws an unhighlighted item on top.
        g.setColour (s[71].darker (0.1f));
        g.fillRect (area.reduced (0, 0));
        juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour != nullptr ? textColour : &itemColour);
        return;
    }

    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour != nullptr ? textColour : &itemColour);
}

void QlsLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    if (! isMouseOver && ! isMouseDragging)
        return;

    g.setColour (activeScheme->graphic (3));
    const auto size = (float) juce::jmin (w, h);
    for (float i = 0.3f; i < 1.0f; i += 0.3f)
        g.drawLine ((float) w - size * i, (float) h, (float) w, (float) h - size * i, 1.5f);
}

juce::Font QlsLookAndFeel::getPopupMenuFont()
{
    return qls::makeFont (qls::regular, 18.0f);
}

juce::Font QlsLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont();
    if (font.getTypefaceName() == qls::fixedTypefaceName)
        return font;

    return qls::makeFont (font.getStyleFlags(), font.getHeight());
}

// Shared by getTooltipBounds and drawTooltip, so the box is measured with the same line breaks
// that are later drawn in it.
juce::TextLayout QlsLookAndFeel::layoutTooltip (const juce::String& text) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, juce::Font (15.0f, juce::Font::bold), (*activeScheme)[51]);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}

juce::Rectangle<int> QlsLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText);
    const auto w = (int) (layout.getWidth() + 16.0f);
    const auto h = (int) (layout.getHeight() + 10.0f);

    // The tip goes to the side of the pointer that faces the middle of the parent. In a 1000 x 800
    // parent at the origin, with the pointer at (900, 100) and a 116 x 28 tip, x is 900 - 128 =
    // 772 and y is 100 + 6 = 106.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
        screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6,
        w,
        h)
        .constrainedWithin (parentArea);
}

void QlsLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    g.setColour ((*activeScheme)[50]);
    g.fillRoundedRectangle (bounds, 6.0f);
    layoutTooltip (text).draw (g, bounds);
}

//==============================================================================
namespace
{
    juce::SpinLock sharedLock; // guards the two below; nothing is taken inside it
    QlsLookAndFeel* sharedInstance = nullptr;
    int sharedUsers = 0;
}

QlsSharedLookAndFeel::QlsSharedLookAndFeel (juce::Component& c, QlsColourScheme& scheme)
    : component (&c)
{
    {
        const juce::SpinLock::ScopedLockType sl (sharedLock);
        if (sharedUsers++ == 0)
            sharedInstance = new QlsLookAndFeel();
        lookAndFeel = sharedInstance;
    }

    // The palette is set before JUCE can draw through this look-and-feel. Only its address is
    // kept, so the scheme has to stay alive while it is the active one.
    lookAndFeel->setActiveScheme (&scheme);
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);
    // JUCE caches the typeface it found for a font name through whatever look-and-feel was the
    // default then; text drawn without ours would leave our font name mapped to a fallback face.
    juce::Typeface::clearTypefaceCache();
    c.setLookAndFeel (lookAndFeel);
}

QlsSharedLookAndFeel::~QlsSharedLookAndFeel()
{
    // The component may already be gone, which the safe pointer reports as null. A living one must
    // let go before the look-and-feel can be deleted below.
    if (component != nullptr)
        component->setLookAndFeel (nullptr);

    lookAndFeel->setActiveScheme (nullptr);

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    // The pointer is taken out under the lock but deleted after it is released, so that no other
    // thread spins while the destructor runs.
    QlsLookAndFeel* toDelete = nullptr;
    {
        const juce::SpinLock::ScopedLockType sl (sharedLock);
        if (--sharedUsers == 0)
        {
            toDelete = sharedInstance;
            sharedInstance = nullptr;
        }
    }

    delete toDelete;
}

int QlsSharedLookAndFeel::getUserCount()
{
    const juce::SpinLock::ScopedLockType sl (sharedLock);
    return sharedUsers;
}
