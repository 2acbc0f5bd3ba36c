/*
 * Limits how often a function runs by using the timer as a gate: while it is running,
 * handleAsyncUpdate leaves the pending flag set for timerCallback to pick up.
 */
#include "RateLimitedCallback.h"

RateLimitedCallback::RateLimitedCallback (std::function<void()> f, int interval)
    : function (std::move (f)),
      intervalMs (interval)
{
}

RateLimitedCallback::~RateLimitedCallback()
{
    cancel();
}

void RateLimitedCallback::trigger()
{
    pending.store (true, std::memory_order_release);
    triggerAsyncUpdate();
}

void RateLimitedCallback::setWatching (bool shouldWatch)
{
    if (cancelled)
        return;

    watching = shouldWatch;

    // A running timer is left alone, since restarting it would put off its next firing.
    if (watching && ! isTimerRunning())
        startTimer (intervalMs);
}

void RateLimitedCallback::cancel()
{
    cancelled = true;
    watching = false;
    stopTimer();
    cancelPendingUpdate();
    pending.store (false, std::memory_order_relaxed);
}

void RateLimitedCallback::handleAsyncUpdate()
{
    if (cancelled || isTimerRunning())
        return;

    callIfPending();
    startTimer (intervalMs);
}

void RateLimitedCallback::timerCallback()
{
    if (! watching)
        stopTimer();

    callIfPending();
}

void RateLimitedCallback::callIfPending()
{
    // The flag is cleared before the call, so a trigger made while function runs is kept for a
    // later one.
    if (pending.exchange (false, std::memory_order_acq_rel) && function)
        function();
}
