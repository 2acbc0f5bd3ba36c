#pragma once

#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Animates a scheme from its colours to new ones over two seconds, 24 steps a second, and
    repaints a component after each step, pausing while that component is hidden. A change that arrives during an animation waits for it
    to end; of several such changes only the last is kept. Message thread.
*/
class QlsColourSchemeManager : private QlsShowingTimer
{
public:
    QlsColourSchemeManager (QlsColourScheme& scheme, juce::Component& toRepaint);
    ~QlsColourSchemeManager() override;

    /** Sets the colours at once, without animation (the editor's first colours). */
    void setImmediately (const SchemeColours& colours);

    /** Starts an animation to `colours`, or keeps them as the next target while one runs. */
    void animateTo (const SchemeColours& colours);

    bool isAnimating() const noexcept { return progress < 1.0f; }
    const SchemeColours& getTarget() const noexcept { return to; }

    /** One animation step, as the timer takes it (tests and benchmarks step it by hand). */
    void step() { timerCallback(); }

    static constexpr int ticksPerSecond = 24;
    static constexpr float durationSeconds = 2.0f;

private:
    void timerCallback() override;

    QlsColourScheme& scheme;
    juce::Component& component;
    SchemeColours from, to;
    float progress = 1.0f;
    bool hasPending = false;
    SchemeColours pending;

    JUCE_DECLARE_NON_COPYABLE (QlsColourSchemeManager)
};
