/*
 * Draws an icon with a right-aligned label beside it, over an optional pill-shaped background.
 * resized() works out the two rectangles that paintButton() draws into, and the setters store a
 * value and ask for a repaint.
 */
#include "QlsImageAndTextButton.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsImageAndTextButton::QlsImageAndTextButton (const juce::String& name, QlsColourScheme& s, const juce::String& svgText)
    : juce::Button (name),
      QlsImageComponentBase (s, svgText),
      font (qls::makeFont (qls::regular, 16.0f))
{
    setTitle (name);
}

void QlsImageAndTextButton::setImageOpacity (float opacity)
{
    imageOpacity = opacity;
    repaint();
}

void QlsImageAndTextButton::setBackground (bool shouldHaveBackground)
{
    background = shouldHaveBackground;
    repaint();
}

void QlsImageAndTextButton::setLabel (const juce::String& newLabel)
{
    label = newLabel;
    setTitle (newLabel);
    repaint();
}

void QlsImageAndTextButton::setVerticalMargin (float margin)
{
    verticalMargin = margin;
    // The size has not changed, so the layout has to be run by hand.
    resized();
    repaint();
}

void QlsImageAndTextButton::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

void QlsImageAndTextButton::resized()
{
    colourSchemeChanged();

    const auto w = (float) getWidth(), h = (float) getHeight();
    // A negative margin selects the default of 3. At 200 by 40 that gives a height of 34 and side
    // padding of 30, so the icon spans x = 30 to 64 and the label 64 to 170.
    const auto t = verticalMargin < 0.0f ? 3.0f : verticalMargin;
    const auto b = juce::jmax (h - 2.0f * t, 0.0f);
    const auto p = 0.75f * juce::jmin (w, h);
    const auto c = juce::jmax (w - 2.0f * p, 0.0f);
    const auto side = juce::jmin (c, b);

    iconRect = { p, t, side, b };
    labelRect = { p + side, t, c - side, b };
}

void QlsImageAndTextButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();

    if (background)
    {
        g.setColour (scheme[13]);
        g.fillRoundedRectangle (bounds, juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f);
    }

    // Disabling dims the icon on top of its own opacity, so 0.5 becomes 0.3; the label keeps its
    // colour.
    qls::drawIcon (g, getIcon(), iconRect, imageOpacity * (isEnabled() ? 1.0f : 0.6f));

    g.setColour (scheme[32]);
    g.setFont (font);
    g.drawText (label, labelRect, juce::Justification::centredRight, false);
}
