/*
 * Draws one cell in two steps: resized() builds the outline for the current size and paintButton()
 * fills it, then centres the text on it. The toggle state picks between the chosen and the
 * unchosen look, and the code here only reads it after the constructor, so a click alone does not
 * choose the cell.
 */
#include "QlsChoiceButton.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsChoiceButton::QlsChoiceButton (const juce::String& t, bool left, bool right, QlsColourScheme& s)
    : juce::Button (t + "-btn"),
      scheme (&s),
      text (t),
      roundLeft (left),
      roundRight (right)
{
    setTitle (t);
    setToggleState (false, juce::dontSendNotification);
    setToggleable (true); // screen readers hear which choice is the chosen one
}

void QlsChoiceButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The half-pixel inset keeps the 1 pixel stroke sharp and inside the bounds: a 60 by 30 cell
    // gets a 59 by 29 outline ending at 59.5.
    outline = qls::roundedPath ({ 0.5f, 0.5f, juce::jmax (w - 2.0f, 0.0f) + 1.0f, juce::jmax (h - 2.0f, 0.0f) + 1.0f }, 3.5f, roundLeft, roundRight, roundLeft, roundRight);
}

void QlsChoiceButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& s = *scheme;

    if (getToggleState())
    {
        g.setColour (highlighted ? qls::scaledAlpha (s[2], 0.9f) : s[2]);
        g.fillPath (outline);
        g.setColour (s[1]);
        g.setFont (qls::makeFont (qls::bold, 16.0f));
    }
    else
    {
        g.setColour (highlighted ? qls::scaledAlpha (s[6], 1.5f) : s[6]);
        g.fillPath (outline);
        g.setColour (s.graphic (7));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
        g.setColour (s.text (5));
        g.setFont (qls::makeFont (qls::regular, 16.0f));
    }

    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}
