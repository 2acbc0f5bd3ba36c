#include "RefreshUserInfo.h"

#include "account/QlsUserControl.h"

RefreshUserInfo::RefreshUserInfo (QuilloraApi& serviceApi, QlsUserControl& owner)
    : juce::ThreadPoolJob ("RefreshUserInfo"),
      api (serviceApi),
      userControl (owner),
      control (&owner)
{
}

juce::ThreadPoolJob::JobStatus RefreshUserInfo::runJob()
{
    // Asked even with an empty or expired token: the service refuses and the failed record, with
    // no e-mail, ends the session.
    newUserData = api.getUserData (userControl.getAccessToken());

    juce::MessageManager::callAsync ([owner = control, user = newUserData]
        {
            if (auto* self = owner.get())
                self->refreshWithNewUserDetails (user); });

    return jobHasFinished;
}
