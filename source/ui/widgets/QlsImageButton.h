/*
 * Joins a JUCE button with the icon mix-in, which supplies the artwork and follows the colour
 * scheme.
 */
#pragma once

#include "ui/widgets/QlsImageComponentBase.h"

//==============================================================================
/** An icon button, optionally on a round background. Message thread. */
class QlsImageButton : public juce::Button, public QlsImageComponentBase
{
public:
    QlsImageButton (const juce::String& name, QlsColourScheme& scheme, const juce::String& svgText = {});

    // Painting multiplies this by 0.6 while the button is disabled, so 0.5 is then drawn at 0.3.
    virtual void setImageOpacity (float opacity);
    void setMargin (float newMargin);
    void setBackground (bool shouldHaveBackground);

    float getImageOpacity() const noexcept { return imageOpacity; }
    /** Where the icon is drawn. */
    juce::Rectangle<float> getIconArea() const;

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    float imageOpacity = 1.0f;
    // Taken off all four sides, in pixels, each time the icon area is asked for, so a new margin
    // needs no new layout.
    float margin = 0.0f;
    bool background = false;
};
