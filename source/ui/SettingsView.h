#pragma once

#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsTextButton.h"
#include "ui/widgets/QlsToggleButton.h"
#include "ui/widgets/QlsTwoWayButton.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

//==============================================================================
/** One row of the settings panel: a label with its control at the right end, a description
    under it and a separator line at the bottom. The row is bound to one key of the settings
    file, reads it once when built and writes it when the user changes the control; it does not
    follow changes made elsewhere. Message thread.
*/
class QlsPropertySettingBase : public juce::Component
{
public:
    static constexpr int rowHeight = 116;

    QlsPropertySettingBase (QlsColourScheme& scheme, juce::PropertiesFile& file, const juce::String& key, const juce::String& label, const juce::String& description);

    const juce::String& getKey() const noexcept { return key; }
    const juce::String& getLabel() const noexcept { return label; }

    void resized() override;
    void paint (juce::Graphics&) override;

    /** Places the row's control inside `labelRow` (row coordinates). */
    virtual void layoutControl (juce::Rectangle<int> labelRow) = 0;

protected:
    QlsColourScheme& scheme;
    juce::PropertiesFile& file;
    const juce::String key;

private:
    const juce::String label, description;
    juce::Rectangle<float> labelRect;
    juce::Rectangle<int> descriptionRect;
    juce::Rectangle<float> separatorRect;
};

//==============================================================================
/** A row with an on/off pill; the key holds a boolean, on when absent. */
class QlsToggleSetting : public QlsPropertySettingBase
{
public:
    QlsToggleSetting (QlsColourScheme& scheme, juce::PropertiesFile& file, const juce::String& key, const juce::String& label, const juce::String& description);

    void layoutControl (juce::Rectangle<int> labelRow) override;

    QlsToggleButton& getButton() noexcept { return button; }

private:
    QlsToggleButton button;
};

//==============================================================================
/** A row with a pill of two choices. Each choice stands for one stored text; an absent key shows
    the default side, any text other than the second value shows the left one. */
class QlsTwoWaySetting : public QlsPropertySettingBase
{
public:
    /** `choices` and `values` hold two entries each (left, right). */
    QlsTwoWaySetting (QlsColourScheme& scheme, juce::PropertiesFile& file, const juce::String& key, const juce::StringArray& choices, const juce::StringArray& values, const juce::String& label, const juce::String& description, bool leftByDefault);

    void layoutControl (juce::Rectangle<int> labelRow) override;

    QlsTwoWayButton& getButton() noexcept { return button; }

    /** The text of the chosen side. */
    juce::String getChosenText() const;

private:
    const juce::StringArray choices, values;
    QlsTwoWayButton button;
};

//==============================================================================
/** The settings' bar slider in the widget family's look: a rounded track with an edge, the
    accent filling from the bar's origin to the value (leftwards for a value below the origin),
    and the value with its unit. The value sits wholly on the fill or wholly on the track where
    either has room for it, and otherwise across both with a rim of the track's colour, so that
    it reads wherever the fill ends. Wants keyboard focus; the arrow keys step it. Message
    thread. */
class QlsBarSlider : public juce::Slider
{
public:
    QlsBarSlider (QlsColourScheme& scheme, const juce::String& unit);

    /** Where the fill starts: the minimum unless set (a shift down fills from zero, leftwards). */
    void setBarOrigin (double value);
    double getBarOrigin() const;

    /** The values the slider may take, inside its range, which is then only the bar's scale: a
        shift down of at most 5 semitones shows on an octave's bar, so that -5 reads as five of
        twelve rather than as a full bar. The track beyond these values is drawn faint, and every
        way of changing the value (drag, keys, accessibility, setValue) stops at them. */
    void setReachableRange (juce::Range<double> values);
    juce::Range<double> getReachableRange() const;

    double snapValue (double attemptedValue, DragMode) override;
    void valueChanged() override;

    /** Called after an arrow key changed the value (a gesture of its own, as a drag's end). */
    std::function<void()> onKeyChange;

    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;

private:
    QlsColourScheme& scheme;
    std::optional<double> origin;
    std::optional<juce::Range<double>> reachable;
};

//==============================================================================
/** A row with a horizontal bar slider of whole numbers. Only the end of a drag gesture or an
    arrow key writes the key, so that a drag through many values costs one write. */
class QlsNumericSliderSetting : public QlsPropertySettingBase, private juce::Slider::Listener
{
public:
    /** `unit` follows the number ("dB", "semitones"). */
    QlsNumericSliderSetting (QlsColourScheme& scheme, juce::PropertiesFile& file, const juce::String& key, const juce::String& label, const juce::String& description, double minimum, double maximum, double defaultValue, const juce::String& unit = {});
    ~QlsNumericSliderSetting() override;

    void layoutControl (juce::Rectangle<int> labelRow) override;

    juce::Slider& getSlider() noexcept { return slider; }

private:
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override;

    QlsBarSlider slider;
};

//==============================================================================
/** The rows of the settings panel, stacked from the top; it draws nothing itself. */
class SettingsViewContent : public juce::Component
{
public:
    SettingsViewContent();

    /** Appends a row and shows it. */
    void addRow (std::unique_ptr<QlsPropertySettingBase> row);

    int getNumRows() const noexcept { return (int) rows.size(); }
    QlsPropertySettingBase* getRow (int index) const;

    void resized() override;

private:
    std::vector<std::unique_ptr<QlsPropertySettingBase>> rows;
};

//==============================================================================
/** The settings panel: the user's preferences as a scrolling list of rows bound to the settings
    file, a link that reveals the log file and the plug-in's version. A double-click on the title
    with a modifier key held opens the colour scheme panel. Message thread.
*/
class SettingsView : public qls::View
{
public:
    SettingsView (QlsInstance&, QlsColourScheme&);

    int getHeaderStyle() const override { return 0; }
    bool showsMenu() const override;
    bool showsUserButton() const override { return true; }

    juce::Viewport& getViewport() noexcept { return viewport; }
    SettingsViewContent& getContent() noexcept { return content; }
    juce::Rectangle<float> getTitleArea() const noexcept { return titleRect; }

    /** What "Show Log Folder..." reveals: the log file, or its nearest existing parent folder
        when the file is missing. */
    static juce::File logRevealTarget();

    /** Shows a file in the system's file browser. */
    using FileRevealer = std::function<void (const juce::File&)>;

    /** Replaces the file browser for this process until called again, so that a headless test
        can stand in for it; an empty function restores the real one. Returns the one in place
        before. Message thread. */
    static FileRevealer setFileRevealer (FileRevealer revealer);

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    juce::Rectangle<float> titleRect;
    juce::Rectangle<float> bottomShadowRect, topShadowRect;
    juce::Rectangle<float> topLineRect, bottomLineRect;
    juce::ColourGradient bottomShadow, topShadow;
    juce::Rectangle<float> bottomBandRect;
    SettingsViewContent content;
    juce::Viewport viewport;
    QlsTextButton showLogFolder;
    juce::Rectangle<float> versionArea;
    juce::Rectangle<int> versionTextRect;
};
