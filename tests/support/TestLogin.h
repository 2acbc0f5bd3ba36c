#pragma once

#include "account/QlsUserControl.h"

namespace qls::test
{
    /** A session as a successful login leaves it, without asking a service: an access token good
        for an hour and the user's record. */
    inline void completeTestLogin (QlsUserControl& control, bool guest = false, int subscription = QuilloraUserData::active, int points = 10)
    {
        QuilloraApi::LoginResultData result;
        result.result = QuilloraApi::LoginResultData::success;
        result.expiry = juce::Time::currentTimeMillis() + 3600000;
        result.tokenHeader = "token:ACCESS-1";
        result.refreshToken = "REFRESH-1";
        result.username = "ann";

        QuilloraUserData user;
        user.valid = true;
        user.isGuest = guest;
        user.subscription = subscription;
        user.availablePoints = points;
        user.email = "ann@example.com";
        control.completeLogin (result, user);
    }
}
