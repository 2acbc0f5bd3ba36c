#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A pill of two halves; toggle state on means the left half is chosen. Message thread. */
class QlsTwoWayButton : public juce::Button
{
public:
    QlsTwoWayButton (const juce::String& name, QlsColourScheme& scheme);

    void setTexts (const juce::String& left, const juce::String& right);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme* scheme;
    juce::Path leftPath, rightPath;
    juce::Rectangle<float> leftTextRect, rightTextRect;
    juce::String leftText, rightText;
};
