/*
 * Draws a check box and its label from rectangles and a tick path that resized() prepares. The
 * toggle state decides between a filled box with the tick and an empty outline.
 */
#include "QlsToggleAndTextButton.h"

#include "ui/look/QlsFonts.h"

QlsToggleAndTextButton::QlsToggleAndTextButton (const juce::String& name, QlsColourScheme& s)
    : juce::Button (name),
      scheme (&s),
      font (qls::makeFont (qls::regular, 16.0f))
{
    setTitle (name);
    setToggleable (true); // a check box: screen readers hear whether it is ticked
}

void QlsToggleAndTextButton::setLabel (const juce::String& newLabel)
{
    label = newLabel;
    setTitle (newLabel);
    repaint();
}

void QlsToggleAndTextButton::setVerticalMargin (float margin)
{
    verticalMargin = margin;
    // JUCE calls resized() only when the size changes, so a new margin has to redo the layout
    // itself.
    resized();
    repaint();
}

void QlsToggleAndTextButton::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

void QlsToggleAndTextButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto t = verticalMargin < 0.0f ? 2.0f : verticalMargin;
    const auto e = juce::jmax (h - 2.0f * t, 0.0f);
    const auto p = 0.75f * juce::jmin (w, h);
    const auto c = juce::jmax (w - 2.0f * p, 0.0f);
    // At 200 by 24 with the default margin, e is 20, p is 18 and c is 164: the box is 20 by 20 at
    // (18, 2) and the label runs from 38 to 182.
    const auto side = juce::jmin (c, e);

    boxRect = { p, t, side, e };
    labelRect = { p + side, t, c - side, e };

    const auto x = boxRect.getX(), y = boxRect.getY();
    tick.clear();
    tick.startNewSubPath (x + 0.25f * e, y + 0.5f * e);
    tick.lineTo (x + 0.4f * e, y + 0.66f * e);
    tick.lineTo (x + 0.75f * e, y + 0.25f * e);
}

void QlsToggleAndTextButton::clicked()
{
    // Runs before the button listeners, so they read the new state. Turning on JUCE's own click
    // toggling as well would flip the state twice.
    setToggleState (! getToggleState(), juce::dontSendNotification);
    repaint();
}

void QlsToggleAndTextButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& s = *scheme;
    const auto corner = boxRect.getHeight() / 4.0f;

    g.setColour (s[13]);
    if (getToggleState())
    {
        g.fillRoundedRectangle (boxRect, corner);
        g.setColour (s[32]);
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    }
    else
    {
        g.drawRoundedRectangle (boxRect, corner, 2.0f);
    }

    g.setColour (s[32]);
    g.setFont (font);
    g.drawText (label, labelRect, juce::Justification::centredRight, false);
}
