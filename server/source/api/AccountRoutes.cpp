/*
 * Answers with the account's record and stores the analytics the plug-in posts. Both handlers turn
 * the request into a user through the session check first, and a request that fails it gets the
 * shared 401 before its body is looked at. The registered handlers capture this, so the object
 * must stay alive as long as the router can call them.
 */
#include "AccountRoutes.h"

#include "../app/Clock.h"

namespace qsv
{

    HttpResponse unauthorised()
    {
        return HttpResponse::message (401, "Authentication required");
    }

    AccountRoutes::AccountRoutes (ServiceContext& c)
        : context (c)
    {
    }

    void AccountRoutes::addTo (Router& router)
    {
        router.add ("GET", "/api/v5/getUser", [this] (const HttpRequest& r)
            { return getUser (r); });
        router.add ("POST", "/api/v5/pluginAnalytics", [this] (const HttpRequest& r)
            { return pluginAnalytics (r); });
    }

    nlohmann::json AccountRoutes::userJson (const UserRecord& user)
    {
        nlohmann::json data { { "email", user.email }, { "role", user.role }, { "availablePoints", user.points } };
        // The key is left out for a user without a subscription, so a client must test for its
        // presence.
        if (! user.subscription.empty())
            data["subscription"] = { { "status", user.subscription } };
        return data;
    }

    HttpResponse AccountRoutes::getUser (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        return HttpResponse::json (200, nlohmann::json { { "data", userJson (*user) } }.dump());
    }

    HttpResponse AccountRoutes::pluginAnalytics (const HttpRequest& request)
    {
        const auto user = context.sessions.authenticate (request);
        if (! user)
            return unauthorised();
        // Checked before parsing, so an oversized body costs no parse; exactly 65536 bytes still
        // passes.
        if (request.body.size() > 64 * 1024)
            return HttpResponse::message (413, "Analytics body too large");

        // With exceptions switched off, malformed text comes back as a discarded value instead of
        // throwing.
        const auto body = nlohmann::json::parse (request.body, nullptr, false);
        if (body.is_discarded() || ! body.is_object())
            return HttpResponse::message (400, "Analytics must be a JSON object");
        for (const auto& item : body.items())
            if (! item.value().is_string())
                return HttpResponse::message (400, "Analytics values must be strings");

        // Beyond the account's daily allowance analytics are dropped, not refused: the
        // plug-in sends them and moves on, and the guest account's password is public.
        const int64_t now = nowMs();
        const auto& c = context.config;
        // The time passed is 24 hours before now, so the allowance follows a sliding window and
        // does not reset at midnight.
        if (! context.store.addAnalytics (user->id, body.dump(), now, { now - 24LL * 3600 * 1000, c.analyticsRowsPerDay, c.analyticsCharactersPerDay }))
            return HttpResponse::message (200, "Not recorded: the daily allowance of analytics is used");
        return HttpResponse::message (200, "Recorded");
    }

} // namespace qsv
