/*
 * Shows two labels as the halves of one pill and highlights one of them: the left while the toggle
 * state is on, the right while it is off. The code here reads that state but does not change it.
 */
#include "QlsTwoWayButton.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsTwoWayButton::QlsTwoWayButton (const juce::String& name, QlsColourScheme& s)
    : juce::Button (name),
      scheme (&s)
{
    setTitle (name);
}

void QlsTwoWayButton::setTexts (const juce::String& left, const juce::String& right)
{
    leftText = left;
    rightText = right;
    repaint();
}

void QlsTwoWayButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto m = w / 2.0f;
    const auto corner = juce::jmin (m + 1.0f, h + 1.0f) / 2.0f;

    // Each half is grown by half a pixel on every side. At 100 by 30 the left one ends at 50.5 and
    // the right one starts at 49.5, so they overlap by a pixel and leave no gap; the corner of
    // 15.5 makes the outer ends round.
    leftPath = qls::roundedPath ({ -0.5f, -0.5f, m + 1.0f, h + 1.0f }, corner, true, false, true, false);
    rightPath = qls::roundedPath ({ m - 0.5f, -0.5f, m + 1.0f, h + 1.0f }, corner, false, true, false, true);
    leftTextRect = { 0.0f, 0.0f, m, h };
    rightTextRect = { m, 0.0f, m, h };
}

void QlsTwoWayButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& s = *scheme;
    const auto leftChosen = getToggleState();
    g.setFont (qls::makeFont (qls::bold, 14.0f));

    const auto drawHalf = [&] (const juce::Path& path, juce::Rectangle<float> textRect, const juce::String& halfText, bool chosen)
    {
        g.setColour (s[chosen ? 2 : 6]);
        g.fillPath (path);
        g.setColour (s[chosen ? 1 : 5]);
        g.drawText (halfText, textRect, juce::Justification::centred, false);
    };

    drawHalf (leftPath, leftTextRect, leftText, leftChosen);
    drawHalf (rightPath, rightTextRect, rightText, ! leftChosen);
}
