#pragma once

#include "ui/QlsMainUI.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QlsProcessor;
class QlsContext;

//==============================================================================
/** The window the host opens for one instance: the main component scaled as a whole to the
    editor's size, between half and double of 414 × 736 at a fixed 9:16 shape, with a corner
    resizer. On the first mouse entry it shrinks to fit the display it is on. Message thread.
*/
class QlsEditor : public juce::AudioProcessorEditor
{
public:
    explicit QlsEditor (QlsProcessor& processor);
    ~QlsEditor() override;

    QlsMainUI& getMainUI() noexcept { return mainUI; }
    QlsProcessor& getQlsProcessor() noexcept { return qlsProcessor; }
    QlsContext& getContext() noexcept { return *context; }
    juce::ComponentBoundsConstrainer& getSizeConstrainer() noexcept { return constrainer; }
    bool hasFittedToDisplay() const noexcept { return fittedToDisplay; }

    /** The scale the main component is drawn at. */
    float getScale() const noexcept;

    /** Shrinks the editor to fit the display it is on (at most once). */
    void fitToDisplay();

    void paint (juce::Graphics&) override {}
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;

private:
    QlsProcessor& qlsProcessor;
    QlsContext* context;
    QlsMainUI mainUI;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    juce::ComponentBoundsConstrainer constrainer;
    bool fittedToDisplay = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsEditor)
};
