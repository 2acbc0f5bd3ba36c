#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class ResultRowComponent;
struct QlsMatch;

//==============================================================================
/** One semitone choice of the transpose pop-up: the shift ("+2", with " (ai)" or " (key)" when
    it is the service's own) over the key the loop would then be in. Its component name is
    "transpose" followed by the signed shift ("transpose+2", "transpose-3"). Message thread. */
class TransposeOption : public juce::Button
{
public:
    TransposeOption (QlsColourScheme& scheme, int semitones, const juce::String& shiftText, const juce::String& keyText, bool selected);

    int getSemitones() const noexcept { return semitones; }
    bool isSelected() const noexcept { return selected; }
    const juce::String& getShiftText() const noexcept { return shiftText; }
    const juce::String& getKeyText() const noexcept { return keyText; }

    /** "+2" or "-3": the signed shift as options and component names show it. */
    static juce::String signedText (int semitones);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    const juce::String shiftText, keyText;
    const int semitones;
    const bool selected;
    juce::Rectangle<int> shiftArea, keyArea;

    JUCE_DECLARE_NON_COPYABLE (TransposeOption)
};

//==============================================================================
/** The pop-up's on/off switch: a pill with a round knob, "ON" beside the knob while on. Its
    toggle state is set by the pop-up, not by a click. Message thread. */
class TransposeOnOffButton : public juce::Button
{
public:
    explicit TransposeOnOffButton (QlsColourScheme& scheme);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::Rectangle<float> knobOn, knobOff, textArea;

    JUCE_DECLARE_NON_COPYABLE (TransposeOnOffButton)
};

//==============================================================================
/** The modal pop-up a result row's triangle opens over the main window: a "TRANSPOSE" header with
    an on/off switch and, while on, eleven semitone choices (+6 … -5) with their keys. A choice or
    the switch turning off sets the row's shift and closes the pop-up; a click outside closes it.
    The row owns it and deletes it when its modal state ends. Message thread.
*/
class TransposePopupMenu : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int popupWidth = 176;
    static constexpr int popupHeight = 304;
    static constexpr int compactHeight = 48;

    /** Reads the match's shifts and key once; the row applies the choice. */
    TransposePopupMenu (QlsColourScheme& scheme, ResultRowComponent& row, const QlsMatch& match);
    ~TransposePopupMenu() override;

    /** Adds the pop-up to the main window next to `anchor` (above it when there is no room below)
        and makes it modal. Without a main window above the row nothing is shown. */
    void show (juce::Component& anchor);

    /** Takes the pop-up off the main window, which ends its modal state. */
    void close();

    bool isTransposeOn() const noexcept { return transposeOn; }
    bool isFlipped() const noexcept { return flipped; }
    juce::Rectangle<int> getCompactBox() const noexcept { return compactBox; }

    /** What is drawn: the whole pop-up while on, the compact box while off. */
    juce::Rectangle<int> getBox() const noexcept;

    /** Between the triangle the pop-up opens from and the pop-up's edge. */
    static constexpr int anchorGap = 4;
    TransposeOnOffButton& getSwitch() noexcept { return onOff; }
    const std::vector<std::unique_ptr<TransposeOption>>& getOptions() const noexcept { return options; }

    void inputAttemptWhenModal() override;
    /** Escape closes the pop-up as a click outside does; Return on a focused choice picks it
        (the button's own key). */
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;
    void switchClicked();
    void place();

    QlsColourScheme& scheme;
    ResultRowComponent& row;
    const int initialShift, currentShift;
    bool transposeOn = false;
    bool flipped = false;
    juce::Component::SafePointer<juce::Component> anchorComponent;
    juce::Rectangle<int> compactBox, headerArea, separator;
    TransposeOnOffButton onOff;
    std::vector<std::unique_ptr<TransposeOption>> options;

    JUCE_DECLARE_NON_COPYABLE (TransposePopupMenu)
};
