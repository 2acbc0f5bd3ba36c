#pragma once

#include "../http/Router.h"
#include "ServiceContext.h"

namespace qsv
{

    /** Filters, favourites, drag-out history and purchases. */
    class LibraryRoutes
    {
    public:
        explicit LibraryRoutes (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse filters (const HttpRequest& request);
        HttpResponse favouritesPage (const HttpRequest& request);
        HttpResponse addFavourite (const HttpRequest& request);
        HttpResponse removeFavourite (const HttpRequest& request);
        HttpResponse dragOutPage (const HttpRequest& request);
        HttpResponse recordDragOut (const HttpRequest& request);
        HttpResponse purchase (const HttpRequest& request);

        /** Match history ids are the service's own hex ids; anything else is refused. */
        static bool validHistoryId (const std::string& id);

    private:
        struct PageItem
        {
            const LoopEntry* loop;
            LoopPresenter::Placement placement;
        };
        HttpResponse page (const HttpRequest& request, const UserRecord& user, bool history);

        ServiceContext& context;
    };

} // namespace qsv
