#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** One cell of a row of choices, rounded only on the row's outer sides. Its component name is
    the text followed by "-btn". Message thread. */
class QlsChoiceButton : public juce::Button
{
public:
    QlsChoiceButton (const juce::String& text, bool roundLeft, bool roundRight, QlsColourScheme& scheme);

    const juce::String& getText() const noexcept { return text; }
    const juce::Path& getOutline() const noexcept { return outline; }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme* scheme;
    juce::String text;
    bool roundLeft, roundRight;
    juce::Path outline;
};
