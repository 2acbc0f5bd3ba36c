#pragma once

#include "service/QlsAsync.h"
#include "service/QuilloraApi.h"

class QlsUserControl;

//==============================================================================
/** Re-reads the logged-in user's record from the service on the job pool and hands it to the user
    control on the message thread.

    The pool owns the job and deletes it when runJob has returned; the record travels to the
    message thread in a message of its own, which finds out there whether the user control still
    exists. So the job is never deleted while the pool runs or holds it, and nothing waits for the
    pool on the message thread.
*/
class RefreshUserInfo : public juce::ThreadPoolJob
{
public:
    /** Message thread. */
    RefreshUserInfo (QuilloraApi& api, QlsUserControl& userControl);

    /** Pool thread. */
    JobStatus runJob() override;

private:
    QuilloraApi& api;
    QlsUserControl& userControl;
    QuilloraUserData newUserData;
    const juce::WeakReference<QlsUserControl> control;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RefreshUserInfo)
};
