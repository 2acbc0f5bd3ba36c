/*
 * Paints a centred label on a pill that resized() rebuilds and paintButton() reuses. Only the
 * enabled state changes the look; hovering and pressing do not.
 */
#include "QlsTextBubbleButton.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsTextBubbleButton::QlsTextBubbleButton (const juce::String& t, QlsColourScheme& s)
    : juce::Button ("btn" + t),
      scheme (&s),
      text (t)
{
    // The accessible title is the bare text, without the "btn" prefix of the component name.
    setTitle (t);
}

void QlsTextBubbleButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    outline = qls::pillPath (w, h);
}

void QlsTextBubbleButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& s = *scheme;
    const auto enabled = isEnabled();

    g.setColour (enabled ? s[8] : qls::scaledAlpha (s[8], 0.5f));
    g.fillPath (outline);
    g.setColour (enabled ? s[9] : qls::scaledAlpha (s[9], 0.5f));
    g.setFont (qls::makeFont (enabled ? qls::bold : qls::regular, 18.0f));
    // No ellipsis: a label too long for the pill is cut off.
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}
