/*
 * Moves a colour scheme to new colours in timed steps, with room for one waiting target. While
 * progress is below 1, animateTo() only stores its request, and timerCallback() starts it once the
 * current target is reached.
 */
#include "QlsColourSchemeManager.h"

QlsColourSchemeManager::QlsColourSchemeManager (QlsColourScheme& s, juce::Component& c)
    : QlsShowingTimer (c),
      scheme (s),
      component (c)
{
}

QlsColourSchemeManager::~QlsColourSchemeManager()
{
    stopTimer();
}

void QlsColourSchemeManager::setImmediately (const SchemeColours& colours)
{
    stopTimer();
    from = to = colours;
    progress = 1.0f;
    hasPending = false;
    scheme.setColours (from, to, 1.0f);
}

void QlsColourSchemeManager::animateTo (const SchemeColours& colours)
{
    if (progress < 1.0f)
    {
        pending = colours;
        hasPending = true;
        return;
    }

    to = colours;
    progress = 0.0f;
    startTimerHz (ticksPerSecond);
}

void QlsColourSchemeManager::timerCallback()
{
    progress += 1.0f / ((float) ticksPerSecond * durationSeconds);

    // 48 additions of 1/48 in float fall just short of 1; the last step still ends the animation.
    if (progress < 1.0f - 1.0e-4f)
    {
        scheme.setColours (from, to, progress);
    }
    else
    {
        scheme.setColours (from, to, 1.0f);
        // The colours just reached become the start of a waiting change, so it continues without a
        // jump and the timer keeps running for it.
        from = to;

        if (hasPending)
        {
            to = pending;
            progress = 0.0f;
            hasPending = false;
        }
        else
        {
            progress = 1.0f;
            stopTimer();
        }
    }

    component.repaint();
}
