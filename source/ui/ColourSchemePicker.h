#pragma once

#include "core/QlsSettings.h"
#include "ui/FilterView.h"
#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsTextBubbleButton.h"

#include <array>

class QlsColourSchemeManager;

//==============================================================================
/** "Preview", then "Apply Colours": the picker's wide pill. Message thread. */
class SchemeApplyButton : public juce::Button
{
public:
    explicit SchemeApplyButton (QlsColourScheme& scheme);

    /** 0 while the button offers "Preview", 1 while it offers "Apply Colours". */
    int getPreviewState() const noexcept { return previewState; }
    void setPreviewState (int newState);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::Path outline;
    int previewState = 0;
};

/** The picker's back arrow: the filter panel's, under the picker's own class name. */
class SchemeBackButton : public FilterBackButton
{
public:
    explicit SchemeBackButton (QlsColourScheme& s)
        : FilterBackButton ("btn-filter-back", s)
    {
    }
};

//==============================================================================
/** The hidden panel behind a modified double-click on the settings title: the three scheme
    colours as hexadecimal text, previewed as an animation and stored on the second press, and the
    switches between the service's environments, each of which logs the user out. Message thread. */
class ColourSchemePicker : public qls::View, private juce::Button::Listener, private juce::TextEditor::Listener, private QlsColourScheme::Listener
{
public:
    /** `manager` is the main window's, which animates the scheme the window draws with. */
    ColourSchemePicker (QlsInstance&, QlsColourScheme&, QlsColourSchemeManager& manager);
    ~ColourSchemePicker() override;

    int getHeaderStyle() const override { return 1; }
    bool showsMenu() const override { return false; }
    bool showsUserButton() const override { return true; }

    /** The text of the environment switch that leads to `environment`. */
    static juce::String switchText (QlsSettings::Environment environment);

    /** Shown when the development server's address in the settings may not carry a login. */
    static const juce::String devAddressRefusedMessage;

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    struct Switch
    {
        QlsSettings::Environment environment;
        const char* storedText;
        std::unique_ptr<QlsTextBubbleButton> button;
    };

    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void colourSchemeChanged() override;

    SchemeColours fieldColours() const;
    void leave();
    void switchTo (const Switch&);
    void updateSwitches();

    QlsColourSchemeManager& manager;
    SchemeColours stored;
    std::array<juce::Rectangle<float>, 3> labelRects;
    std::array<juce::TextEditor, 3> fields;
    SchemeApplyButton applyButton;
    SchemeBackButton backButton;
    std::array<Switch, 4> switches; // development first: the lowest on the panel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourSchemePicker)
};
