#pragma once

#include "ui/widgets/QlsImageComponentBase.h"

//==============================================================================
/** A rounded text field with an icon at its left and a placeholder while it is empty.
    Message thread. */
class QlsTextEditor : public QlsImageComponentBase, public juce::Component
{
public:
    QlsTextEditor (QlsColourScheme& scheme, const juce::String& svgText, const juce::String& placeholder);

    juce::TextEditor& getEditor() noexcept { return editor; }
    juce::String getText() const { return editor.getText(); }

    /** Recolours the icon's white to `colour` until the next scheme change. */
    void tintIcon (juce::Colour colour);
    /** Names what is missing ("Enter your e-mail address") where the placeholder shows, in the
        alert colour, until text is typed or the words are cleared (empty). A red icon alone says
        nothing to a reader who cannot tell red apart, nor to a screen reader. */
    void setMissing (const juce::String& words);
    const juce::String& getMissing() const noexcept { return missing; }

    /** The icon's colour as drawn now (the first shape's). */
    juce::Colour getIconColour() const noexcept { return iconColour; }

    void colourSchemeChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;

private:
    juce::TextEditor editor;
    juce::Rectangle<float> iconRect;
    juce::String placeholder, missing;
    std::unique_ptr<juce::Drawable> tinted;
    juce::Colour iconColour;
};

//==============================================================================
/** The wide pill that sends the e-mail and password. Message thread. */
class QlsLoginButton : public juce::Button, public QlsImageComponentBase
{
public:
    QlsLoginButton (QlsColourScheme& scheme, const juce::String& text);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::String text;
};
