/*
 * Warnings, immediate or picked up by a polling timer, go through one process-wide function, with
 * JUCE's asynchronous box used while it is empty.
 */
#include "QlsAlerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    qls::WarningAlertFunction& alertFunction()
    {
        static qls::WarningAlertFunction function;
        return function;
    }
}

void qls::setWarningAlertFunction (WarningAlertFunction function)
{
    alertFunction() = std::move (function);
}

void qls::showWarningAlert (const juce::String& title, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto& f = alertFunction())
        f (title, message);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

//==============================================================================
QlsDeferredAlert::QlsDeferredAlert (juce::String alertTitle, juce::String alertMessage, int pollIntervalMs)
    : title (std::move (alertTitle)),
      message (std::move (alertMessage))
{
    startTimer (pollIntervalMs);
}

QlsDeferredAlert::~QlsDeferredAlert()
{
    stopTimer();
}

void QlsDeferredAlert::showIfRaised()
{
    // The exchange reads and clears the flag in one step, so a raise that comes later waits for
    // the next poll, and several raises between two polls show one warning.
    if (pending.exchange (false, std::memory_order_acq_rel))
        qls::showWarningAlert (title, message);
}
