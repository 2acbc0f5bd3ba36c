#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Gives the keyboard to what the user clicks in the editor, in hosts that embed it in a frame
    of their own under a window manager (Ardour).

    There the window manager answers a click in the editor by moving the system's input focus
    to the host's frame and back; JUCE, when the focus comes back, gives the keyboard to the
    control that had it before the click. So a click on the password field left the keys going
    to the e-mail field, which the login panel focuses when it opens. After a click on a
    component that wants the keyboard, the editor looks again a few times over the next quarter
    of a second, and while that component lacks the keyboard it asks the system for the input
    focus for the editor's window and gives the component the keyboard again. Message thread.
*/
class QlsClickFocus : private juce::MouseListener, private juce::Timer
{
public:
    /** Watches every press inside `editor` (its nested children included). */
    explicit QlsClickFocus (juce::Component& editor);
    ~QlsClickFocus() override;

    /** Asks the system to give the input focus to the window `component` is on. */
    static void takeWindowFocus (juce::Component& component);

    static constexpr int recheckMs = 25;
    static constexpr int rechecks = 10;

private:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    void focus (juce::Component& target);

    juce::Component& editor;
    juce::Component::SafePointer<juce::Component> clicked; // what the last press gave the keyboard to
    int checksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE (QlsClickFocus)
};
