#include "QlsUiAccess.h"

#include <algorithm>

QlsUiAccess::QlsUiAccess() = default;

QlsUiAccess::~QlsUiAccess()
{
    cancelPendingUpdate();
    masterReference.clear();
}

void QlsUiAccess::setPanelMode (qls::PanelMode mode, bool)
{
    // The weak reference, not this: the call may arrive after the instance is gone.
    juce::MessageManager::callAsync ([weak = weakThis, mode]
        {
            if (auto* self = weak.get())
                if (auto* ui = self->mainUi.load())
                    ui->setPanelMode (mode); });
}

void QlsUiAccess::queueNotification (const qls::NotificationData& notification)
{
    {
        const juce::ScopedLock sl (lock);

        // While no editor is open notices would pile up for the life of the instance: an equal one
        // waiting already says the same, and beyond the bound the oldest give way.
        if (std::find (pending.begin(), pending.end(), notification) == pending.end())
        {
            pending.push_back (notification);
            if (pending.size() > maxPendingNotifications)
                pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) (pending.size() - maxPendingNotifications));
        }
    }

    if (mainUi.load() != nullptr)
        triggerAsyncUpdate();
}

void QlsUiAccess::registerMainUi (MainUi* ui)
{
    mainUi = ui;
    triggerAsyncUpdate();
}

void QlsUiAccess::unregisterMainUi (MainUi* ui)
{
    auto* expected = ui;
    mainUi.compare_exchange_strong (expected, nullptr);
}

void QlsUiAccess::loggedOut()
{
    if (mainUi.load() != nullptr)
        setPanelMode (qls::PanelMode::login);
}

std::vector<qls::NotificationData> QlsUiAccess::getPendingNotifications() const
{
    const juce::ScopedLock sl (lock);
    return pending;
}

void QlsUiAccess::handleAsyncUpdate()
{
    auto* ui = mainUi.load();

    if (ui == nullptr)
        return;

    // Taken out under the lock and shown outside it: showing a notice may queue another.
    std::vector<qls::NotificationData> toShow;
    {
        const juce::ScopedLock sl (lock);
        toShow.swap (pending);
    }

    for (const auto& n : toShow)
        ui->showNotification (n);
}
