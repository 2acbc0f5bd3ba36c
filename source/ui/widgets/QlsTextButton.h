/*
 * Declares a link whose look is set after construction and read at each paint.
 */
#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** An underlined text link. Message thread. */
class QlsTextButton : public juce::Button
{
public:
    // The name is not drawn: the link stays blank until setText() is called.
    QlsTextButton (const juce::String& name, QlsColourScheme& scheme);

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }
    void setFontSize (float size);
    void setJustification (int justificationFlags);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    // Not owned; the scheme must outlive the button.
    QlsColourScheme* scheme;
    juce::String text;
    float fontSize = 16.0f;
    int justification = juce::Justification::centred;
};
