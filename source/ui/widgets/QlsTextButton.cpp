/*
 * Draws the link's text in one of two palette colours, depending on whether the mouse is over it.
 * The setters store a value and repaint, as nothing is laid out in advance.
 */
#include "QlsTextButton.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsTextButton::QlsTextButton (const juce::String& name, QlsColourScheme& s)
    : juce::Button (name),
      scheme (&s)
{
    setTitle (name);
}

void QlsTextButton::setText (const juce::String& newText)
{
    text = newText;
    // Keeps what screen readers announce equal to the visible text; the component name stays as
    // constructed.
    setTitle (newText);
    repaint();
}

void QlsTextButton::setFontSize (float size)
{
    fontSize = size;
    repaint();
}

void QlsTextButton::setJustification (int justificationFlags)
{
    justification = justificationFlags;
    repaint();
}

void QlsTextButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    auto colour = (*scheme)[highlighted ? 28 : 29];
    if (! isEnabled())
        colour = qls::scaledAlpha (colour, 0.5f);

    g.setColour (colour);
    g.setFont (qls::makeFont (qls::underlined, fontSize));
    g.drawText (text, getLocalBounds(), juce::Justification (justification), true);
}
