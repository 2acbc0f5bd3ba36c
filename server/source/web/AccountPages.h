#pragma once

#include "../api/ServiceContext.h"
#include "../http/Router.h"
#include "../security/RateLimit.h"

namespace qsv
{

    /** Web pages around the account: home, register, sign in and out, forgotten
        password, the plug-in versions page and the social-login page that the
        plug-in opens in the browser. */
    class AccountPages
    {
    public:
        AccountPages (ServiceContext& context, std::string outboxFolder);
        void addTo (Router& router);

        HttpResponse home (const HttpRequest& request);
        HttpResponse registerPage (const HttpRequest& request);
        HttpResponse signIn (const HttpRequest& request);
        HttpResponse signOut (const HttpRequest& request);
        HttpResponse forgotPassword (const HttpRequest& request);
        HttpResponse resetPassword (const HttpRequest& request);
        HttpResponse pluginVersions (const HttpRequest& request);
        HttpResponse socialLogin (const HttpRequest& request);

        static constexpr size_t minPasswordLength = 8;

        /** Removes the outbox's mails older than a reset token's lifetime, whose links no
            longer work; how many. Any thread. */
        static int pruneOutbox (const std::string& folder, int64_t lifetimeMs);

    private:
        ServiceContext& context;
        std::string outbox;
        RateLimit resetRequests; // per client address
        RateLimit resetMails;    // per account
    };

} // namespace qsv
