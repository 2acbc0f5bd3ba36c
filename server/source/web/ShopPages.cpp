/*
 * Serves the pages for a signed-in user's profile, cart, bought sounds and subscription. Each
 * handler finds the user from the session cookie and otherwise redirects to sign-in with a way
 * back. Changes go to the store first, and the affected data is then read again, so the page shows
 * the state after the change. Loop titles, prices and keys come from the library, while the store
 * holds what belongs to the user.
 */
#include "ShopPages.h"

#include "../api/RequestFields.h"
#include "../app/Clock.h"
#include "HtmlPage.h"

namespace qsv
{

    namespace
    {
        // The stored word "canceled" is shown as "lapsed". The result is one of three fixed words,
        // so callers insert it without escaping.
        std::string subscriptionText (const UserRecord& u)
        {
            return u.subscription == "active" ? "active" : u.subscription == "canceled" ? "lapsed"
                                                                                        : "none";
        }

        // One permitted step of a subscription: the form action that asks for it, the status the
        // account must have, the status it gets and the points added.
        struct SubscriptionChange
        {
            const char* action;
            const char* from;
            const char* to;
            int addedPoints;
        };

        // Returns null for an unknown action. The table is static, so the pointer stays valid
        // after the call.
        const SubscriptionChange* changeFor (const std::string& action)
        {
            // The from column is what limits each action: "renew" works only from "canceled", and
            // "points" goes from "active" to "active", so that extra points need a running
            // subscription. An empty from means that there has been none yet.
            static const SubscriptionChange changes[] = {
                { "subscribe", "", "active", ShopPages::pointsPerSubscription },
                { "renew", "canceled", "active", ShopPages::pointsPerSubscription },
                { "cancel", "active", "canceled", 0 },
                { "points", "active", "active", ShopPages::pointsPerPack },
            };
            for (const auto& c : changes)
                if (action == c.action)
                    return &c;
            return nullptr;
        }
    } // namespace

    ShopPages::ShopPages (ServiceContext& c)
        : context (c)
    {
    }

    // As the handlers capture this, the object has to outlive the router's use of them and must
    // not move.
    void ShopPages::addTo (Router& router)
    {
        router.add ("GET", "/user_profile", [this] (const HttpRequest& r)
            { return profile (r); });
        router.add ("GET", "/sounds", [this] (const HttpRequest& r)
            { return sounds (r); });
        for (const char* method : { "GET", "POST" })
        {
            router.add (method, "/cart", [this] (const HttpRequest& r)
                { return cart (r); });
            router.add (method, "/subscriptions", [this] (const HttpRequest& r)
                { return subscriptions (r); });
        }
    }

    HttpResponse ShopPages::profile (const HttpRequest& request)
    {
        const auto user = HtmlPage::sessionUser (context, request);
        if (! user)
            return HtmlPage::signInFirst ("/user_profile");
        // Only the e-mail address is free text and needs escaping; the other cells hold fixed
        // words or a number.
        const std::string body = "<table><tr><th>E-mail</th><td>" + HtmlPage::escape (user->email) + "</td></tr><tr><th>Account</th><td>"
            + (user->role == "guest" ? "guest" : "full") + "</td></tr><tr><th>Subscription</th><td>" + subscriptionText (*user)
            + "</td></tr><tr><th>Points</th><td>" + std::to_string (user->points)
            + "</td></tr></table><form method=\"post\" action=\"/logout\"><button>Sign out</button></form>";
        return HtmlPage::render ("Your profile", body);
    }

    // The order matters: the item from "add" goes into the cart, then a posted buy or remove is
    // carried out, and only then are points, owned loops and cart read for the table.
    HttpResponse ShopPages::cart (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        const std::string add = fields ? fields->text ("add").value_or ("") : "";
        const auto user = HtmlPage::sessionUser (context, request);
        // A known loop id is kept in the return path, so the item still reaches the cart after
        // sign-in. An unknown one is dropped, which keeps arbitrary request text out of the
        // redirect.
        if (! user)
            return HtmlPage::signInFirst (context.library.find (add) ? "/cart?add=" + add : "/cart");

        std::string note;
        // Works for GET as well, since the return from sign-in arrives as a plain link.
        if (context.library.find (add))
            context.store.addCartItem (user->id, add);
        if (request.method == "POST" && fields)
        {
            const std::string loopId = fields->text ("loopId").value_or ("");
            // With an id that the library does not know, neither branch below runs and the cart is
            // shown unchanged.
            const auto* loop = context.library.find (loopId);
            // Removing is open to every signed-in user; the role and subscription are checked only
            // for buying.
            if (loop && fields->text ("action").value_or ("") == "remove")
                context.store.removeCartItem (user->id, loopId);
            else if (loop)
            {
                // The role and status are tested before the store is asked to purchase. The price
                // passed on is the library's and never a form value, so the client cannot choose
                // it.
                if (user->role == "guest" || user->subscription != "active")
                    note = "Buying sounds needs an active subscription.";
                else if (context.store.purchase (user->id, loopId, loop->recipe.points, nowMs()) == PurchaseOutcome::notEnoughPoints)
                    note = "Not enough points for " + loop->recipe.title + ".";
                else
                    note = "Bought " + loop->recipe.title + ".";
            }
        }

        // The user record was read before the purchase and still holds the old points, so it is
        // fetched again for the balance.
        const auto fresh = context.store.userById (user->id);
        std::string body = note.empty() ? "" : "<p><strong>" + HtmlPage::escape (note) + "</strong></p>";
        body += "<p>Points available: " + std::to_string (fresh ? fresh->points : 0) + "</p><table><tr><th>Loop</th><th>Points</th><th></th></tr>";
        // Read after the purchase, so that a loop bought in this request is already counted as
        // owned and drops out of the table below.
        const auto owned = context.store.ownedLoops (user->id);
        for (const auto& id : context.store.cartItems (user->id))
        {
            const auto* loop = context.library.find (id);
            // Cart entries may refer to loops that are no longer in the library or are owned by
            // now; neither can be bought, so they get no row.
            if (! loop || owned.count (id) != 0)
                continue;
            const std::string hidden = "<input type=\"hidden\" name=\"loopId\" value=\"" + HtmlPage::escape (id) + "\">";
            // Each row is a form of its own, so a button sends just that row's loopId together
            // with its own action value.
            body += "<tr><td>" + HtmlPage::escape (loop->recipe.title) + "</td><td>" + std::to_string (loop->recipe.points)
                + "</td><td><form method=\"post\" action=\"/cart\">" + hidden + "<button name=\"action\" value=\"buy\">Buy</button> "
                + "<button name=\"action\" value=\"remove\">Remove</button></form></td></tr>";
        }
        body += "</table>";
        return HtmlPage::render ("Cart", body);
    }

    HttpResponse ShopPages::sounds (const HttpRequest& request)
    {
        const auto user = HtmlPage::sessionUser (context, request);
        if (! user)
            return HtmlPage::signInFirst ("/sounds");
        // The same view supplies the list of owned loops and is passed to the presenter for each
        // download address.
        const auto view = LoopPresenter::viewFor (context.store, user->id);
        std::string body = "<table><tr><th>Loop</th><th>Tempo</th><th>Key</th><th>Download</th></tr>";
        for (const auto& id : view.owned)
        {
            const auto* loop = context.library.find (id);
            // An owned id without a library entry has no title or audio to show and is left out.
            if (! loop)
                continue;
            body += "<tr><td>" + HtmlPage::escape (loop->recipe.title) + "</td><td>" + std::to_string (loop->recipe.bpm) + " bpm</td><td>"
                + HtmlPage::escape (loop->keyText) + "</td><td><a href=\"" + HtmlPage::escape (context.presenter.audioUrl (*loop, view))
                + "\">WAV</a></td></tr>";
        }
        body += "</table>";
        if (view.owned.empty())
            body += "<p>You have not bought any sounds yet.</p>";
        return HtmlPage::render ("Your sounds", body);
    }

    HttpResponse ShopPages::subscriptions (const HttpRequest& request)
    {
        auto user = HtmlPage::sessionUser (context, request);
        if (! user)
            return HtmlPage::signInFirst ("/subscriptions");

        std::string note;
        if (request.method == "POST")
        {
            HttpResponse error;
            const auto fields = RequestFields::parse (request, error);
            const std::string action = fields ? fields->text ("action").value_or ("") : "";
            // The store adds to the points and checks the status as it writes: the
            // record read above may be stale by now (a purchase from the plug-in, the
            // same button in another tab).
            const auto* change = changeFor (action);
            // Guests are turned away before the store is called. For others, an unknown action and
            // a status that does not match give the same note; the null test must come first, as
            // the call reads the entry's fields.
            if (user->role == "guest")
                note = "Guest accounts cannot subscribe. Create an account first.";
            else if (change == nullptr || ! context.store.changeSubscription (user->id, change->from, change->to, change->addedPoints))
                note = "That change does not apply to this account.";
            // Read again even after a refusal, since that may mean the status changed elsewhere.
            // The text and buttons below then match the stored status, and a vanished account
            // leads to sign-in.
            user = context.store.userById (user->id);
            if (! user)
                return HtmlPage::signInFirst ("/subscriptions");
        }

        std::string body = note.empty() ? "" : "<p><strong>" + HtmlPage::escape (note) + "</strong></p>";
        body += "<p>Subscription: " + subscriptionText (*user) + ". Points: " + std::to_string (user->points) + ".</p><form method=\"post\" action=\"/subscriptions\">";
        // The buttons mirror the from column of the table in changeFor: no status offers
        // "subscribe", "canceled" offers "renew", and otherwise "points" and "cancel" appear. A
        // new action needs an entry in both places.
        if (user->subscription.empty())
            body += "<button name=\"action\" value=\"subscribe\">Subscribe (10 points a month)</button>";
        else if (user->subscription == "canceled")
            body += "<button name=\"action\" value=\"renew\">Renew subscription</button>";
        else
            body += "<button name=\"action\" value=\"points\">Buy 10 points</button> <button name=\"action\" value=\"cancel\">Cancel subscription</button>";
        body += "</form><p class=\"note\">This local service takes no payment.</p>";
        return HtmlPage::render ("Subscriptions", body);
    }

} // namespace qsv
