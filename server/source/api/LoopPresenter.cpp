/*
 * Turns a library loop into the JSON element a reply carries, combining the loop's own data, what
 * one user owns and has favourited, and the loop's place in one result. A caller builds the user's
 * view once with viewFor and passes it to loop for each entry, so the store isn't queried again
 * per loop. Ownership decides which audio address goes out, and an owner's address is signed
 * afresh on each call.
 */
#include "LoopPresenter.h"

#include "../app/Clock.h"

namespace qsv
{

    LoopPresenter::LoopPresenter (const UrlSigner& s, std::string publicBase)
        : signer (s),
          base (std::move (publicBase))
    {
    }

    LoopPresenter::UserView LoopPresenter::viewFor (ServiceStore& store, int64_t userId)
    {
        UserView view;
        view.userId = userId;
        view.owned = store.ownedLoops (userId);
        for (const auto& f : store.favourites (userId))
            view.favourites[f.loopId] = f.shift;
        return view;
    }

    std::string LoopPresenter::audioUrl (const LoopEntry& entry, const UserView& user) const
    {
        // The lifetime runs from this moment, so the address is good for a limited time and
        // shouldn't be kept for later replies. The signature covers the loop id and the user id.
        if (user.owned.count (entry.recipe.id) != 0)
            return base + "audio/full/" + entry.recipe.id + ".wav?" + signer.query (entry.recipe.id, user.userId, nowMs());
        return base + "audio/preview/" + entry.recipe.id + ".ogg";
    }

    nlohmann::json LoopPresenter::loop (const LoopEntry& entry, const UserView& user, const Placement& placement) const
    {
        const auto& recipe = entry.recipe;
        // A createdMs of zero or less means no time is known and doesn't become a date in 1970.
        return { { "matchHistoryId", placement.matchHistoryId },
            { "Distance", placement.distance },
            { "AudioUrl", audioUrl (entry, user) },
            { "TrackTitle", recipe.title },
            { "Key", entry.keyText },
            { "LoopId", recipe.id },
            { "addToCartUri", { { "href", base + "cart?add=" + recipe.id } } },
            { "TrackLength", recipe.seconds() },
            { "BeatsPerMinute", recipe.bpm },
            { "Bars", recipe.bars },
            { "Points", recipe.points },
            { "Owned", user.owned.count (recipe.id) != 0 },
            { "WaveGraphData", entry.waveGraph },
            { "Favourite", user.favourites.count (recipe.id) != 0 },
            { "createdAt", placement.createdMs > 0 ? isoTime (placement.createdMs) : std::string() },
            { "Shift", placement.shift },
            { "Tuned", recipe.tonal() },
            { "Instrument", instrumentName (recipe.instrument) },
            { "Mood", recipe.mood },
            { "Style", recipe.style } };
    }

} // namespace qsv
