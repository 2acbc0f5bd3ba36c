/*
 * Paints an icon inside a margin, over an optional background. The image base holds the icon
 * already recoloured, so painting only places it and sets its opacity.
 */
#include "QlsImageButton.h"

#include "ui/widgets/QlsWidgetDrawing.h"

QlsImageButton::QlsImageButton (const juce::String& name, QlsColourScheme& s, const juce::String& svgText)
    : juce::Button (name),
      QlsImageComponentBase (s, svgText)
{
    setTitle (name);
}

void QlsImageButton::setImageOpacity (float opacity)
{
    imageOpacity = opacity;
    repaint();
}

void QlsImageButton::setMargin (float newMargin)
{
    margin = newMargin;
    repaint();
}

void QlsImageButton::setBackground (bool shouldHaveBackground)
{
    background = shouldHaveBackground;
    repaint();
}

juce::Rectangle<float> QlsImageButton::getIconArea() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // A 40 by 40 button with margin 5 gives a 30 by 30 area at (5, 5); a margin over half a side
    // gives size 0, never a negative one.
    return { margin, margin, juce::jmax (w - 2.0f * margin, 0.0f), juce::jmax (h - 2.0f * margin, 0.0f) };
}

void QlsImageButton::resized()
{
    colourSchemeChanged();
}

void QlsImageButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();

    if (background)
    {
        g.setColour (scheme[13]);
        // Half the shorter side as radius gives a circle on a square button and a pill on others.
        g.fillRoundedRectangle (bounds, juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f);
    }

    qls::drawIcon (g, getIcon(), getIconArea(), imageOpacity * (isEnabled() ? 1.0f : 0.6f));
}
