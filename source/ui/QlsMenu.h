#pragma once

#include "ui/widgets/QlsImageComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A bottom-menu button: an icon over its name, bright and underlined by a line at the top while
    its panel shows. Message thread. */
class QlsMenuImageButton : public juce::Button, public QlsImageComponentBase
{
public:
    QlsMenuImageButton (const juce::String& name, const juce::String& accessibleTitle, QlsColourScheme& scheme, const juce::String& svgText);

    void setSelected (bool shouldBeSelected);
    bool isSelected() const noexcept { return selected; }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

protected:
    /** The colour and opacity of the icon and label for the current selection. */
    juce::Colour currentColour (float& iconOpacity) const;

    juce::Rectangle<float> labelRect, iconRect, selectionLine;
    bool selected = false;
};

//==============================================================================
/** The "Filter" button: while filters are active it draws its funnel in the foreground colour
    with an accent dot. Message thread. */
class QlsMenuFilterButton : public QlsMenuImageButton
{
public:
    QlsMenuFilterButton (const juce::String& name, const juce::String& accessibleTitle, QlsColourScheme& scheme, const juce::String& svgText);

    void setFiltersActive (bool active);
    bool areFiltersActive() const noexcept { return filtersActive; }
    bool hasActiveIcon() const noexcept { return activeSource != nullptr; }

    void colourSchemeChanged() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    bool filtersActive = false;
    std::unique_ptr<juce::Drawable> activeSource, activeIcon;
};

//==============================================================================
/** The bottom menu: four buttons in a row on a faint band. Message thread. */
class QlsMenu : public juce::Component
{
public:
    explicit QlsMenu (QlsColourScheme& scheme);

    QlsMenuImageButton startButton, matchesButton, favouritesButton;
    QlsMenuFilterButton filterButton;

    /** The four buttons in the order they are shown. */
    std::array<QlsMenuImageButton*, 4> buttonsInOrder() noexcept { return { &startButton, &matchesButton, &filterButton, &favouritesButton }; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    QlsColourScheme& scheme;
};
