#include "QlsToggleButton.h"

#include "ui/look/QlsFonts.h"

QlsToggleButton::QlsToggleButton (const juce::String& name, QlsColourScheme& s)
    : juce::Button (name),
      scheme (&s)
{
    setTitle (name);
    setClickingTogglesState (true);
}

void QlsToggleButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& s = *scheme;
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (s[6]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), h / 2.0f);

    const auto k = juce::jmin (w, 29.0f);
    const auto on = getToggleState();
    const juce::Rectangle<float> knob (on ? w - k + 2.0f : 2.0f, 2.0f, juce::jmax (k - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f));

    g.setColour (s[on ? 2 : 69]);
    g.fillEllipse (knob);
    g.setColour (s[on ? 1 : 5]);
    g.setFont (qls::makeFont (qls::regular, 14.0f));
    g.drawText (on ? "on" : "off", knob, juce::Justification::centred, false);
}
