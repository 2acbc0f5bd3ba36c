#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A timer for the editor's own work (polls and animations) that runs only while the component
    it belongs to can be seen: it pauses when the component or any of its parents is hidden, or
    when the window it is in is minimised, and picks up again with the same interval when it is
    shown. A host that hides the editor's window without deleting it thus costs nothing but the
    engine's own timers.

    A component that is on no window at all (built but not yet added to one, or drawn into an
    image) counts as seen, so that its work goes on as it did before any window existed.

    Use it in place of juce::Timer, with the same calls, listed after the component base it
    watches. Message thread.
*/
class QlsShowingTimer : private juce::Timer, private juce::ComponentListener
{
public:
    explicit QlsShowingTimer (juce::Component& owner);
    ~QlsShowingTimer() override;

    /** Asks for ticks every `ms`; they come only while the owner can be seen. */
    void startTimer (int ms);
    void startTimerHz (int hz);
    void stopTimer();

    /** Ticks are wanted (they may be paused while the owner is hidden). */
    bool isTimerRunning() const noexcept { return wantedMs > 0; }

    /** Ticks are wanted but paused, because the owner is hidden. */
    bool isPausedWhileHidden() const noexcept { return wantedMs > 0 && ! ticking; }

    int getTimerInterval() const noexcept { return wantedMs; }

    /** The tick, as juce::Timer's. */
    void timerCallback() override = 0;

    /** The component or a parent is hidden, or its window is minimised. The top component's
        own flag counts only once it is on a window. */
    static bool isHiddenFromUser (const juce::Component& component);

    /** How many of these timers tick now, in the whole process. Message thread. */
    static int getNumTicking() noexcept;

protected:
    /** The owner was hidden or shown again (whether or not ticks are wanted). */
    virtual void showingChanged (bool /*isShown*/) {}

private:
    void tick (bool shouldTick);
    void update();
    void watchParents();
    void forgetParents();

    void componentVisibilityChanged (juce::Component&) override { update(); }
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component& owner;
    std::vector<juce::Component::SafePointer<juce::Component>> watched; // the owner and its parents
    int wantedMs = 0;
    bool ticking = false;
    bool lastHidden = false;

    JUCE_DECLARE_NON_COPYABLE (QlsShowingTimer)
};
