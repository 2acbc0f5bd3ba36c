#pragma once

#include "../http/Router.h"
#include "ServiceContext.h"

namespace qsv
{

    /** Audio downloads: previews for anyone, full-quality files only through a
        signed, unexpired address of a user who owns the loop. The file name in the
        path only selects a library entry; the file read is the entry's own. */
    class AudioRoutes
    {
    public:
        explicit AudioRoutes (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse preview (const HttpRequest& request);
        HttpResponse full (const HttpRequest& request);

    private:
        const LoopEntry* entryFor (const std::string& fileName, const std::string& extension) const;

        ServiceContext& context;
    };

} // namespace qsv
