#pragma once

#include "ui/widgets/QlsImageComponentBase.h"

//==============================================================================
/** An icon with a label to its right, optionally on a round background. Message thread. */
class QlsImageAndTextButton : public juce::Button, public QlsImageComponentBase
{
public:
    QlsImageAndTextButton (const juce::String& name, QlsColourScheme& scheme, const juce::String& svgText = {});

    virtual void setImageOpacity (float opacity);
    void setBackground (bool shouldHaveBackground);
    void setLabel (const juce::String& newLabel);
    /** Negative means the default margin of 3. */
    void setVerticalMargin (float margin);
    void setFont (const juce::Font& newFont);

    juce::Rectangle<float> getIconRect() const noexcept { return iconRect; }
    juce::Rectangle<float> getLabelRect() const noexcept { return labelRect; }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    float imageOpacity = 1.0f;
    bool background = false;
    juce::String label;
    float verticalMargin = -1.0f;
    juce::Font font;
    juce::Rectangle<float> iconRect, labelRect;
};
