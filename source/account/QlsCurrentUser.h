#pragma once

#include "service/QlsServiceRecords.h"

//==============================================================================
/** The logged-in user's record with its own lock (the user data lock). Written by the user
    control, read by the result rows and the user menu. Every method: any thread.

    Lock order: the user control's lock may be held when this one is taken, never the reverse.
*/
class QlsCurrentUser
{
public:
    QuilloraUserData get() const
    {
        const juce::ScopedLock sl (lock);
        return data;
    }

    void set (const QuilloraUserData& user)
    {
        const juce::ScopedLock sl (lock);
        data = user;
    }

    /** Back to the record of a failed call (a guest with nothing, not valid). */
    void reset() { set ({}); }

    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    mutable juce::CriticalSection lock; // guards data; nothing is taken inside it
    QuilloraUserData data;
};
