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

    g.setFont (qls::makeFont (qls::regular, 14.0f));

    if (on)
    {
        g.setColour (s[2]);
        g.fillEllipse (knob);
        g.setColour (s[1]);
        g.drawText ("on", knob, juce::Justification::centred, false);
        return;
    }

    // Off: the track's edge and a ring for the knob, both at 3:1, so that the switch is seen
    // as a switch on every scheme, and "off" in text that reads on the track.
    g.setColour (s.graphic (8));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), h / 2.0f - 0.5f, 1.0f);
    g.drawEllipse (knob.reduced (0.5f), 1.0f);
    g.setColour (s.text (5));
    g.drawText ("off", knob, juce::Justification::centred, false);
}
