#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A pill with a label; its component name is "btn" followed by the text. Message thread. */
class QlsTextBubbleButton : public juce::Button
{
public:
    QlsTextBubbleButton (const juce::String& text, QlsColourScheme& scheme);

    const juce::String& getText() const noexcept { return text; }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme* scheme;
    juce::Path outline;
    juce::String text;
};
