#pragma once

#include "service/QlsFilterCriteria.h"
#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsChoiceButton.h"

#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/** One value of a filter section; toggled on while the value is selected. Its component name is
    "btn-" followed by the value. Message thread. */
class FilterTagButton : public juce::Button
{
public:
    FilterTagButton (const juce::String& value, QlsColourScheme& scheme);

    const juce::String& getValue() const noexcept { return value; }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::String value;
    juce::Path outline;
};

//==============================================================================
/** The chevron that opens and closes a section: up while open, down while closed. Message thread. */
class FilterSectionOpenClose : public juce::Button, private QlsColourScheme::Listener
{
public:
    explicit FilterSectionOpenClose (QlsColourScheme& scheme);
    ~FilterSectionOpenClose() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void colourSchemeChanged() override;

    QlsColourScheme& scheme;
    std::unique_ptr<juce::Drawable> upSource, downSource, up, down;
};

//==============================================================================
/** One section of filter values ("Mood", "Instrument", "Genre") with its tags in rows of three.
    It edits its group's selection in the view's private copy of the choices. Message thread. */
class FilterSection : public juce::Component, private juce::Button::Listener
{
public:
    FilterSection (QlsColourScheme& scheme,
        const juce::String& displayName,
        juce::StringArray& selectedValues,
        const juce::StringArray& offeredValues,
        std::function<void()> relayout,
        std::function<void()> selectionChanged);
    ~FilterSection() override;

    bool isOpen() const noexcept { return open; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    const juce::OwnedArray<FilterTagButton>& getTags() const noexcept { return tags; }

    /** 57 while closed; while open 108 and 38 more for each full row of three tags. */
    int getPreferredHeight() const noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;
    void toggleTag (FilterTagButton&);

    QlsColourScheme& scheme;
    juce::String displayName;
    juce::StringArray* selected;
    std::function<void()> relayout, selectionChanged;
    bool open = true;
    FilterSectionOpenClose openClose;
    juce::OwnedArray<FilterTagButton> tags;
    juce::Rectangle<int> nameRect, countRect, separatorRect;
};

//==============================================================================
/** What the filter view scrolls: the "Category" heading, the three match modes and the sections.
    Message thread. */
class FilterViewportContent : public juce::Component, private juce::Button::Listener
{
public:
    FilterViewportContent (QlsColourScheme& scheme,
        QlsFilterChoices& editedChoices,
        const QlsFilterCriteria& criteria,
        std::function<void()> relayout,
        std::function<void()> selectionChanged);
    ~FilterViewportContent() override;

    /** 62 for the heading and the mode row, then every section's height. */
    int getPreferredHeight() const noexcept;

    const juce::OwnedArray<FilterSection>& getSections() const noexcept { return sections; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;
    void showMode();

    QlsColourScheme& scheme;
    QlsFilterChoices* choices;
    QlsFilterCriteria criteria;
    std::function<void()> relayout, selectionChanged;
    QlsChoiceButton harmony, rhythm, drums;
    juce::OwnedArray<FilterSection> sections;
    juce::Rectangle<int> headingRect;
};

//==============================================================================
/** "Reset All": a small pill in the title row. Message thread. */
class FilterResetAllButton : public juce::Button
{
public:
    explicit FilterResetAllButton (QlsColourScheme& scheme);
    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::Path outline;
};

/** "Apply Filter": the wide pill at the bottom, dimmed while nothing differs. Message thread. */
class FilterApplyButton : public juce::Button
{
public:
    explicit FilterApplyButton (QlsColourScheme& scheme);
    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::Path outline;
};

/** A back arrow in the foreground colour of the scheme. Message thread. */
class FilterBackButton : public juce::Button, private QlsColourScheme::Listener
{
public:
    FilterBackButton (const juce::String& name, QlsColourScheme& scheme);
    ~FilterBackButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void colourSchemeChanged() override;

    QlsColourScheme& scheme;
    std::unique_ptr<juce::Drawable> source, current;
};

//==============================================================================
/** The filter panel: the match mode and, section by section, the values the next matches must
    have. The user edits a private copy of the shared choices; only "Apply Filter" and "Reset All"
    store it, re-send the last upload and leave. Message thread. */
class FilterView : public qls::View, private juce::Button::Listener
{
public:
    FilterView (QlsInstance&, QlsColourScheme&);
    ~FilterView() override;

    int getHeaderStyle() const override { return 0; }
    bool showsMenu() const override { return false; }
    bool showsUserButton() const override { return false; }

    /** Whether the edited copy differs from the choices the view opened with; "Apply Filter" is
        enabled exactly then. */
    bool choicesDiffer() const;

    const QlsFilterChoices& getEditedChoices() const noexcept { return editedChoices; }
    FilterViewportContent& getContent() noexcept { return *content; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;
    void selectionChanged();
    void storeAndLeave (const QlsFilterChoices* choices);

    QlsFilterChoices initialChoices, editedChoices;
    juce::Viewport viewport { "filter-viewport" };
    std::unique_ptr<FilterViewportContent> content;
    FilterResetAllButton resetAllButton;
    FilterApplyButton applyButton;
    FilterBackButton backButton;

    juce::Rectangle<int> titleRect, topLine, bottomLine, topShadow, bottomShadow;
    juce::ColourGradient topGradient, bottomGradient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterView)
};
