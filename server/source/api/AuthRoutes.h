#pragma once

#include "../http/Router.h"
#include "ServiceContext.h"

namespace qsv
{

    /** Version negotiation and the plug-in's logins: nonce and HMAC login, refresh
        with rotating tokens, log-out, and the social login's store and poll calls. */
    class AuthRoutes
    {
    public:
        explicit AuthRoutes (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse version (const HttpRequest& request);
        HttpResponse pluginVersion (const HttpRequest& request);
        HttpResponse getNonce (const HttpRequest& request);
        HttpResponse login (const HttpRequest& request);
        HttpResponse refreshSession (const HttpRequest& request);
        HttpResponse logout (const HttpRequest& request);
        HttpResponse storeSocialLoginToken (const HttpRequest& request);
        HttpResponse checkSocialLogin (const HttpRequest& request);

        /** A login attempt at `account` (lower case), as the throttle counts it: the stored
            user decides whether the account exists and whether it is the shared guest. */
        static LoginThrottle::Attempt attempt (const std::string& account, const std::optional<UserRecord>& user, const HttpRequest& request);

        /** 429 with a JSON message and Retry-After while this attempt is locked out after
            failures (see LoginThrottle). */
        static std::optional<HttpResponse> lockedOut (ServiceContext& context, const LoginThrottle::Attempt& attempt);

        /** Social login ids are short texts of the plug-in's base-64 alphabet. */
        static bool validSocialId (const std::string& id);

    private:
        ServiceContext& context;
    };

} // namespace qsv
