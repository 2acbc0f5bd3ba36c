#pragma once

#include "../library/LoopLibrary.h"
#include "../store/ServiceStore.h"
#include "UrlSigner.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace qsv
{

    /** Writes a library loop as the match element the plug-in decodes: the same
        shape for match results, favourites and drag-out history. */
    class LoopPresenter
    {
    public:
        LoopPresenter (const UrlSigner& signer, std::string publicBase);

        /** What one user has of the library: bought loops and favourites with shifts. */
        struct UserView
        {
            int64_t userId = 0;
            std::set<std::string> owned;
            std::map<std::string, double> favourites;
        };

        static UserView viewFor (ServiceStore& store, int64_t userId);

        struct Placement
        {
            double distance = 0.0;
            double shift = 0.0;
            std::string matchHistoryId;
            int64_t createdMs = 0;
        };

        nlohmann::json loop (const LoopEntry& entry, const UserView& user, const Placement& placement) const;

        /** Preview for everyone; the signed full-quality file for its owner. */
        std::string audioUrl (const LoopEntry& entry, const UserView& user) const;

    private:
        const UrlSigner& signer;
        std::string base;
    };

} // namespace qsv
