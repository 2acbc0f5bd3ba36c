#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A check box with a label. Each click flips the toggle state (without a change notification;
    the button listeners still hear the click). Message thread. */
class QlsToggleAndTextButton : public juce::Button
{
public:
    QlsToggleAndTextButton (const juce::String& name, QlsColourScheme& scheme);

    void setLabel (const juce::String& newLabel);
    /** Negative means the default margin of 2. */
    void setVerticalMargin (float margin);
    void setFont (const juce::Font& newFont);

    juce::Rectangle<float> getBoxRect() const noexcept { return boxRect; }

    void resized() override;
    void clicked() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme* scheme;
    juce::String label;
    float verticalMargin = -1.0f;
    juce::Font font;
    juce::Rectangle<float> boxRect;
    juce::Path tick;
    juce::Rectangle<float> labelRect;
};
