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
        if (user.owned.count (entry.spec.id) != 0)
            return base + "audio/full/" + entry.spec.id + ".wav?" + signer.query (entry.spec.id, user.userId, nowMs());
        return base + "audio/preview/" + entry.spec.id + ".ogg";
    }

    nlohmann::json LoopPresenter::loop (const LoopEntry& entry, const UserView& user, const Placement& placement) const
    {
        const auto& spec = entry.spec;
        return { { "matchHistoryId", placement.matchHistoryId },
            { "Distance", placement.distance },
            { "AudioUrl", audioUrl (entry, user) },
            { "TrackTitle", spec.title },
            { "Key", entry.keyText },
            { "LoopId", spec.id },
            { "addToCartUri", { { "href", base + "cart?add=" + spec.id } } },
            { "TrackLength", spec.seconds() },
            { "BeatsPerMinute", spec.bpm },
            { "Bars", spec.bars },
            { "Points", spec.points },
            { "Owned", user.owned.count (spec.id) != 0 },
            { "WaveGraphData", entry.waveGraph },
            { "Favourite", user.favourites.count (spec.id) != 0 },
            { "createdAt", placement.createdMs > 0 ? isoTime (placement.createdMs) : std::string() },
            { "Shift", placement.shift },
            { "Tuned", spec.tonal() },
            { "Instrument", instrumentName (spec.instrument) },
            { "Mood", spec.mood },
            { "Style", spec.style } };
    }

} // namespace qsv
