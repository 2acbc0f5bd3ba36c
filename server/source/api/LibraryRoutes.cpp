/*
 * Serves a logged-in user's filters, favourites, drag-out history and purchases. Each route
 * authenticates first, and a loop id is looked up in the library before the store is changed. Both
 * lists go through page, which joins the store's rows with library entries, filters them, cuts out
 * one page and has the presenter render it for that user. The POST routes for favourites and
 * drag-outs double as page requests when loopId is absent and pageNo is present.
 */
#include "LibraryRoutes.h"

#include "../app/Clock.h"
#include "AccountRoutes.h"
#include "RequestFields.h"

#include <cmath>

namespace qsv
{

    namespace
    {
        // These are the request's field names and also the keys of the map given to passesFilters,
        // so the spelling must agree on both sides.
        const char* filterGroupNames[] = { "Mood", "Instrument", "Style", "Era" };

        // A group gets its entry only when a value is inserted, so the map never holds an empty
        // set: an unsent group and one with an empty list both stay out of it.
        std::map<std::string, std::set<std::string>> filtersOf (const RequestFields& fields)
        {
            std::map<std::string, std::set<std::string>> out;
            for (const char* group : filterGroupNames)
                if (auto v = fields.text (group))
                    for (auto& value : splitList (*v))
                        out[group].insert (value);
            return out;
        }
    } // namespace

    LibraryRoutes::LibraryRoutes (ServiceContext& c)
        : context (c)
    {
    }

    void LibraryRoutes::addTo (Router& router)
    {
        router.add ("GET", "/api/v5/filters", [this] (const HttpRequest& r)
            { return filters (r); });
        router.add ("GET", "/api/v5/favourites", [this] (const HttpRequest& r)
            { return favouritesPage (r); });
        router.add ("POST", "/api/v5/favourites", [this] (const HttpRequest& r)
            { return addFavourite (r); });
        router.add ("DELETE", "/api/v5/favourites/{loopId}", [this] (const HttpRequest& r)
            { return removeFavourite (r); });
        router.add ("GET", "/api/v5/dragOutHistory", [this] (const HttpRequest& r)
            { return dragOutPage (r); });
        router.add ("POST", "/api/v5/dragOutHistory", [this] (const HttpRequest& r)
            { return recordDragOut (r); });
        router.add ("POST", "/api/v5/purchase", [this] (const HttpRequest& r)
            { return purchase (r); });
    }

    // Accepts exactly 24 lower-case hex digits. Empty text fails too, so callers that treat the id
    // as optional test for empty first.
    bool LibraryRoutes::validHistoryId (const std::string& id)
    {
        if (id.size() != 24)
            return false;
        for (char c : id)
            if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        return true;
    }

    HttpResponse LibraryRoutes::filters (const HttpRequest& request)
    {
        if (! context.sessions.authenticate (request))
            return unauthorised();
        return HttpResponse::json (200, context.library.filterGroups().dump());
    }

    HttpResponse LibraryRoutes::page (const HttpRequest& request, const UserRecord& user, bool history)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        // Absent fields mean page 1 with 30 loops. The upper bounds keep the offset small: at most
        // 999999 * 200 = 199999800, which fits even a 32-bit size_t.
        const auto pageNo = parseInteger (fields->text ("pageNo").value_or ("1"), 1, 1000000);
        const auto perPage = parseInteger (fields->text ("perPage").value_or ("30"), 1, 200);
        if (! pageNo || ! perPage)
            return HttpResponse::message (400, "pageNo and perPage must be positive whole numbers");
        const std::string historyId = fields->text ("MatchHistoryId").value_or ("");
        // Only the history uses this id; a favourites request is not refused for a malformed one.
        if (history && ! historyId.empty() && ! validHistoryId (historyId))
            return HttpResponse::message (400, "Malformed MatchHistoryId");
        const auto groupFilters = filtersOf (*fields);

        // Items point into the library instead of copying its entries, so those entries must stay
        // in place until the page is rendered below.
        std::vector<PageItem> items;
        if (history)
        {
            // Rows whose loop is no longer in the library are skipped, as are those the filters
            // reject. The null test has to come first because the filter reads the loop's recipe.
            for (const auto& d : context.store.dragOuts (user.id, historyId))
                if (const auto* loop = context.library.find (d.loopId); loop && LoopMatcher::passesFilters (loop->recipe, groupFilters))
                    items.push_back ({ loop, { 0.0, (double) d.shift, d.matchHistoryId, d.createdMs } });
        }
        else
        {
            // A favourite belongs to no match, hence the empty id in its placement.
            for (const auto& f : context.store.favourites (user.id))
                if (const auto* loop = context.library.find (f.loopId); loop && LoopMatcher::passesFilters (loop->recipe, groupFilters))
                    items.push_back ({ loop, { 0.0, f.shift, "", f.createdMs } });
        }

        // Fetched once and shared by all loops of the page, not looked up again for each.
        const auto view = LoopPresenter::viewFor (context.store, user.id);
        // Pages count from 1: pageNo 3 with perPage 30 gives first = 60, so items 60 to 89 are
        // rendered.
        const size_t first = (size_t) ((*pageNo - 1) * *perPage);
        nlohmann::json loops = nlohmann::json::array();
        // A page past the end gives an empty list, not an error.
        for (size_t i = first; i < items.size() && i < first + (size_t) *perPage; ++i)
            loops.push_back (context.presenter.loop (*items[i].loop, view, items[i].placement));

        // The total counts all rows that passed the filters, not just this page, so the client can
        // work out how many pages there are.
        nlohmann::json reply { { "data", { { "loops", loops }, { "total", items.size() }, { "index", first } } } };
        return HttpResponse::json (200, reply.dump());
    }

    HttpResponse LibraryRoutes::favouritesPage (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        return page (request, *user, false);
    }

    HttpResponse LibraryRoutes::dragOutPage (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        return page (request, *user, true);
    }

    HttpResponse LibraryRoutes::addFavourite (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto loopId = fields->text ("loopId");
        // With both fields present loopId wins and the favourite is stored; with neither the
        // request is refused.
        if (! loopId && fields->text ("pageNo"))
            return page (request, *user, false); // a page request from a client that cannot send a GET body
        if (! loopId)
            return HttpResponse::message (400, "Missing field: loopId");
        if (! context.library.find (*loopId))
            return HttpResponse::message (404, "Unknown loop");
        // An absent Shift means 0, but a malformed or out-of-range one is refused, not clamped.
        // The name has a capital here, while recordDragOut reads "shift".
        const auto shift = parseInteger (fields->text ("Shift").value_or ("0"), -24, 24);
        if (! shift)
            return HttpResponse::message (400, "Shift must be a whole number of semitones between -24 and 24");
        context.store.setFavourite (user->id, { *loopId, (double) *shift, nowMs() });
        return HttpResponse::message (200, "Favourite added");
    }

    HttpResponse LibraryRoutes::removeFavourite (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        const std::string& loopId = request.pathParams.at (0);
        // Looked up first so that an unknown id and a known loop that is not a favourite get
        // different messages, though both are 404.
        if (! context.library.find (loopId))
            return HttpResponse::message (404, "Unknown loop");
        if (! context.store.removeFavourite (user->id, loopId))
            return HttpResponse::message (404, "Loop is not a favourite");
        return HttpResponse::message (200, "Favourite removed");
    }

    HttpResponse LibraryRoutes::recordDragOut (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto loopId = fields->text ("loopId");
        if (! loopId && fields->text ("pageNo"))
            return page (request, *user, true); // a page request from a client that cannot send a GET body
        if (! loopId)
            return HttpResponse::message (400, "Missing field: loopId");
        if (! context.library.find (*loopId))
            return HttpResponse::message (404, "Unknown loop");
        // The id is optional for a drag-out, and its name starts in lower case here, unlike the
        // one page reads.
        const std::string historyId = fields->text ("matchHistoryId").value_or ("");
        if (! historyId.empty() && ! validHistoryId (historyId))
            return HttpResponse::message (400, "Malformed matchHistoryId");
        // Unlike shift, bpm has no default: an absent field becomes empty text, which is not a
        // whole number, and the request is refused.
        const auto bpm = parseInteger (fields->text ("bpm").value_or (""), 20, 999);
        const auto shift = parseInteger (fields->text ("shift").value_or ("0"), -24, 24);
        if (! bpm || ! shift)
            return HttpResponse::message (400, "bpm (20 to 999) and shift (-24 to 24) must be whole numbers");
        // The ranges checked above make the narrowing to int lossless.
        context.store.addDragOut (user->id, { *loopId, historyId, (int) *bpm, (int) *shift, nowMs() });
        return HttpResponse::message (200, "Drag-out recorded");
    }

    HttpResponse LibraryRoutes::purchase (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto loopId = fields->text ("loopId");
        if (! loopId)
            return HttpResponse::message (400, "Missing field: loopId");
        const auto* loop = context.library.find (*loopId);
        if (! loop)
            return HttpResponse::message (404, "Unknown loop");

        // The role is tested before the subscription, so a guest is told to sign up whatever its
        // subscription says. Only "active" gets past all three tests; a status other than
        // "canceled", the empty one included, gets the last message.
        if (user->role == "guest")
            return HttpResponse::message (400, "Guest accounts cannot buy sounds. Please sign up.");
        if (user->subscription == "canceled")
            return HttpResponse::message (400, "Your subscription has lapsed. Renew it to buy sounds.");
        if (user->subscription != "active")
            return HttpResponse::message (400, "A subscription is required to buy sounds.");

        // The price comes from the library's recipe, never from the request. Two outcomes are
        // refused below; the others, alreadyOwned among them, go on to the 200 reply, so repeating
        // a purchase still returns an address.
        const auto outcome = context.store.purchase (user->id, *loopId, loop->recipe.points, nowMs());
        if (outcome == PurchaseOutcome::notEnoughPoints)
            return HttpResponse::message (400, "Not enough points to buy this sound.");
        // The account can disappear between the session check and the purchase, which is then
        // answered like a failed login.
        if (outcome == PurchaseOutcome::noSuchUser)
            return unauthorised();

        // Taken after the purchase so that it can reflect the loop just bought when audioUrl
        // builds the address.
        const auto view = LoopPresenter::viewFor (context.store, user->id);
        // The user read at the start still holds the old balance, so the record is fetched again;
        // if it has gone, the reply shows 0 points.
        const auto updated = context.store.userById (user->id);
        nlohmann::json reply { { "data",
            { { "newAudioUrl", context.presenter.audioUrl (*loop, view) },
                { "loopId", *loopId },
                { "availablePoints", updated ? updated->points : 0 },
                { "alreadyOwned", outcome == PurchaseOutcome::alreadyOwned } } } };
        return HttpResponse::json (200, reply.dump());
    }

} // namespace qsv
