#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A pill switch showing "on" or "off". Message thread. */
class QlsToggleButton : public juce::Button
{
public:
    QlsToggleButton (const juce::String& name, QlsColourScheme& scheme);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme* scheme;
};
