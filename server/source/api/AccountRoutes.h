#pragma once

#include "../http/Router.h"
#include "ServiceContext.h"

namespace qsv
{

    /** The logged-in user's record and the plug-in's client analytics. */
    class AccountRoutes
    {
    public:
        explicit AccountRoutes (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse getUser (const HttpRequest& request);
        HttpResponse pluginAnalytics (const HttpRequest& request);

        static nlohmann::json userJson (const UserRecord& user);

    private:
        ServiceContext& context;
    };

    /** The answer to a request without a valid access token. */
    HttpResponse unauthorised();

} // namespace qsv
