#pragma once

#include "service/QlsFilterCriteria.h"

//==============================================================================
/** The key of the last uploaded loop as the service reported it; favourites and history pages
    transpose their loops against it. */
struct QlsUploadedKey
{
    bool present = false;
    juce::String keyName;
    int key = 0; // 0 = no key, 1 (C) to 12 (B)
    bool minor = false;
    int tuned = 1;
};

//==============================================================================
/** The filters of one instance: the criteria the service offers, the user's choices (with the
    match mode) and the key of the last uploaded loop, all under one lock (the filter lock).

    Readers copy what they need under the lock and work without it. Every method: any thread.
*/
class QlsFilterHolder
{
public:
    QlsFilterCriteria getCriteria() const
    {
        const juce::ScopedLock sl (lock);
        return criteria;
    }

    QlsFilterChoices getChoices() const
    {
        const juce::ScopedLock sl (lock);
        return choices;
    }

    void setChoices (const QlsFilterChoices& newChoices)
    {
        const juce::ScopedLock sl (lock);
        choices = newChoices;
    }

    /** New criteria from the service; the choices start again from their defaults. */
    void replaceCriteria (const QlsFilterCriteria& newCriteria)
    {
        const juce::ScopedLock sl (lock);
        criteria = newCriteria;
        choices = QlsFilterChoices::defaultsFor (criteria);
    }

    /** Match mode 1 and nothing selected in any section of the current criteria: what "Reset All"
        and logging out leave. */
    void resetChoices()
    {
        const juce::ScopedLock sl (lock);
        choices = QlsFilterChoices::defaultsFor (criteria);
    }

    QlsUploadedKey getLastUploadKey() const
    {
        const juce::ScopedLock sl (lock);
        return lastUploadKey;
    }

    void setLastUploadKey (const QlsUploadedKey& key)
    {
        const juce::ScopedLock sl (lock);
        lastUploadKey = key;
    }

    /** The filter lock, for a reader that needs criteria and choices from one moment. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    mutable juce::CriticalSection lock; // the filter lock: guards the three members; nothing is taken inside it
    QlsUploadedKey lastUploadKey;
    QlsFilterCriteria criteria;
    QlsFilterChoices choices;
};
