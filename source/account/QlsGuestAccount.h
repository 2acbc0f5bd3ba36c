#pragma once

#include "core/QlsSettings.h"

namespace qls
{
    /** The account the login view's guest button uses: the settings "user" and "pass" when they
        are set, else the service's shared guest account. Kept out of the code as a setting so
        that a deployment can change it without a new build. Any thread. */
    struct GuestAccount
    {
        static constexpr const char* defaultUser = "guest@quillora.local";
        static constexpr const char* defaultPassword = "quillora-guest";

        juce::String user;
        juce::String password;

        static GuestAccount fromSettings (const QlsSettings& settings)
        {
            auto user = settings.getValue ("user");
            auto password = settings.getValue ("pass");
            return { user.isNotEmpty() ? user : juce::String (defaultUser),
                password.isNotEmpty() ? password : juce::String (defaultPassword) };
        }
    };
}
