#pragma once

#include "ui/QlsClickFocus.h"
#include "ui/QlsMainUI.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QlsInstance;

//==============================================================================
/** The window the host opens for one instance: the main component scaled as a whole to the
    editor's size, between half and double of 414 × 736 at a fixed 9:16 shape, with a corner
    resizer. On the first mouse entry it shrinks to fit the display it is on.

    A host may hide the editor's window without deleting the editor, and may do it behind JUCE's
    back (a DAW that unmaps its plug-in window while the view stays attached). While it is on a
    window the editor looks a few times a second whether the system still shows that window;
    once it does not, it hides the main component, which pauses every timer and animation of the
    panels, and draws the last picture of it instead. The first repaint the system asks for (the
    window shown again), or the pointer coming in, brings the main component back. Message
    thread.
*/
class QlsEditor : public juce::AudioProcessorEditor, private QlsShowingTimer, private juce::AsyncUpdater
{
public:
    /** The editor of `processor`, whose subsystems `instance` holds. */
    QlsEditor (juce::AudioProcessor& processor, QlsInstance& instance);
    ~QlsEditor() override;

    QlsMainUI& getMainUI() noexcept { return mainUI; }
    QlsInstance& getContext() noexcept { return *context; }
    juce::ComponentBoundsConstrainer& getSizeConstrainer() noexcept { return constrainer; }
    bool hasFittedToDisplay() const noexcept { return fittedToDisplay; }

    /** The scale the main component is drawn at. */
    float getScale() const noexcept;

    /** Shrinks the editor to fit the display it is on (at most once). */
    void fitToDisplay();

    /** The host hides the window behind JUCE's back: the main component is hidden meanwhile. */
    bool isHiddenByHost() const noexcept { return hiddenByHost; }

    /** Looks whether the system shows the editor's window and hides or shows the main component
        accordingly (the timer's work; tests call it). */
    void checkHostWindow();

    static constexpr int hostWindowCheckMs = 250;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;

private:
    void timerCallback() override { checkHostWindow(); }
    void handleAsyncUpdate() override { checkHostWindow(); }
    bool isOnScreen();

    QlsInstance* context;
    QlsMainUI mainUI;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    juce::ComponentBoundsConstrainer constrainer;
    bool fittedToDisplay = false;
    bool hiddenByHost = false;
    juce::Image lastPicture; // the main component as it was hidden, drawn in its place meanwhile
    QlsClickFocus clickFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsEditor)
};
