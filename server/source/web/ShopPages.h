#pragma once

#include "../api/ServiceContext.h"
#include "../http/Router.h"

namespace qsv
{

    /** The signed-in user's pages: profile, cart, bought sounds and subscriptions
        (subscribe, renew, cancel, buy points; this local service takes no payment). */
    class ShopPages
    {
    public:
        explicit ShopPages (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse profile (const HttpRequest& request);
        HttpResponse cart (const HttpRequest& request);
        HttpResponse sounds (const HttpRequest& request);
        HttpResponse subscriptions (const HttpRequest& request);

        static constexpr int pointsPerSubscription = 10;
        static constexpr int pointsPerPack = 10;

    private:
        ServiceContext& context;
    };

} // namespace qsv
