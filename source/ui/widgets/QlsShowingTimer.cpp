#include "QlsShowingTimer.h"

QlsShowingTimer::QlsShowingTimer (juce::Component& c)
    : owner (c)
{
    watchParents();
    lastHidden = isHiddenFromUser (owner);
}

QlsShowingTimer::~QlsShowingTimer()
{
    tick (false);
    forgetParents();
}

namespace
{
    int numTicking = 0; // message thread
}

int QlsShowingTimer::getNumTicking() noexcept
{
    return numTicking;
}

void QlsShowingTimer::tick (bool shouldTick)
{
    if (shouldTick)
        juce::Timer::startTimer (wantedMs);
    else
        juce::Timer::stopTimer();

    if (shouldTick != ticking)
    {
        ticking = shouldTick;
        numTicking += ticking ? 1 : -1;
    }
}

bool QlsShowingTimer::isHiddenFromUser (const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        // A top component on no window (not yet given one, or drawn into an image) is neither
        // shown nor hidden by anyone; its own flag says nothing.
        if (c->getParentComponent() == nullptr && ! c->isOnDesktop())
            break;

        if (! c->isVisible())
            return true;
    }

    // Minimising reaches the window's top component as a visibility change, and shows here.
    if (auto* peer = component.getPeer())
        return peer->isMinimised();

    return false;
}

void QlsShowingTimer::startTimer (int ms)
{
    wantedMs = juce::jmax (1, ms);
    tick (! isHiddenFromUser (owner));
}

void QlsShowingTimer::startTimerHz (int hz)
{
    if (hz > 0)
        startTimer (juce::jmax (1, 1000 / hz));
    else
        stopTimer();
}

void QlsShowingTimer::stopTimer()
{
    wantedMs = 0;
    tick (false);
}

void QlsShowingTimer::update()
{
    const auto hidden = isHiddenFromUser (owner);

    if (hidden != lastHidden)
    {
        lastHidden = hidden;
        showingChanged (! hidden);
    }

    if (wantedMs <= 0)
        return;

    if (hidden == ticking)
        tick (! hidden);
}

void QlsShowingTimer::watchParents()
{
    std::vector<juce::Component*> chain;
    for (auto* c = &owner; c != nullptr; c = c->getParentComponent())
        chain.push_back (c);

    // Every component of a chain hears of a change to it; only a new chain is watched anew.
    if (chain.size() == watched.size() && std::equal (chain.begin(), chain.end(), watched.begin(), [] (juce::Component* c, const juce::Component::SafePointer<juce::Component>& w)
            { return c == w.getComponent(); }))
        return;

    forgetParents();

    // A parent's visibility reaches only its own listeners, so every one up to the window is
    // watched.
    for (auto* c : chain)
    {
        c->addComponentListener (this);
        watched.emplace_back (c);
    }
}

void QlsShowingTimer::forgetParents()
{
    for (auto& c : watched)
        if (c != nullptr)
            c->removeComponentListener (this);

    watched.clear();
}

void QlsShowingTimer::componentParentHierarchyChanged (juce::Component&)
{
    watchParents();
    update();
}

void QlsShowingTimer::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
}
