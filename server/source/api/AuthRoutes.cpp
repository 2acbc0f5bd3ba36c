/*
 * Answers the version queries and the plug-in's logins: the handlers read the request's fields,
 * ask the store or the session manager in the shared context, and turn the outcome into a JSON
 * reply or a status message. A password login takes two calls, since login needs the nonce that
 * getNonce stored for the same account. A social login is opened by storeSocialLoginToken and
 * polled through checkSocialLogin until it is confirmed, gone or closed. Nothing is kept here
 * between calls; what links them lives in the store.
 */
#include "AuthRoutes.h"

#include "../app/Clock.h"
#include "../security/Crypto.h"
#include "RequestFields.h"

namespace qsv
{

    AuthRoutes::AuthRoutes (ServiceContext& c)
        : context (c)
    {
    }

    // Each handler captures `this`, so this object must stay alive and in place for as long as the
    // router can call it.
    void AuthRoutes::addTo (Router& router)
    {
        router.add ("GET", "/api/version", [this] (const HttpRequest& r)
            { return version (r); });
        router.add ("GET", "/api/plugin_version", [this] (const HttpRequest& r)
            { return pluginVersion (r); });
        router.add ("POST", "/api/v5/auth/getNonce", [this] (const HttpRequest& r)
            { return getNonce (r); });
        router.add ("POST", "/api/v5/auth/login", [this] (const HttpRequest& r)
            { return login (r); });
        router.add ("POST", "/api/v5/auth/refreshsession", [this] (const HttpRequest& r)
            { return refreshSession (r); });
        router.add ("POST", "/api/v5/auth/logout", [this] (const HttpRequest& r)
            { return logout (r); });
        router.add ("POST", "/api/v5/auth/storeSocialLoginToken", [this] (const HttpRequest& r)
            { return storeSocialLoginToken (r); });
        router.add ("POST", "/api/v5/auth/checkSocialLogin", [this] (const HttpRequest& r)
            { return checkSocialLogin (r); });
    }

    LoginThrottle::Attempt AuthRoutes::attempt (const std::string& account, const std::optional<UserRecord>& user, const HttpRequest& request)
    {
        // `role` is read only when a record was found, so an unknown account counts as neither
        // existing nor guest.
        return { account, request.remoteAddress, user.has_value(), user && user->role == "guest" };
    }

    std::optional<HttpResponse> AuthRoutes::lockedOut (ServiceContext& context, const LoginThrottle::Attempt& attempt)
    {
        const int64_t waitMs = context.logins.waitMs (attempt, nowMs());
        if (waitMs <= 0)
            return std::nullopt;
        // Rounded up, so that a client waiting the stated time does not come back too early: 1 ms
        // gives 1 second, 1000 ms gives 1, 1001 ms gives 2.
        const int64_t seconds = (waitMs + 999) / 1000;
        auto r = HttpResponse::message (429, "Too many failed logins: try again in " + std::to_string (seconds) + (seconds == 1 ? " second" : " seconds"));
        r.headers.emplace_back ("Retry-After", std::to_string (seconds));
        return r;
    }

    bool AuthRoutes::validSocialId (const std::string& id)
    {
        if (id.empty() || id.size() > 64)
            return false;
        // The unsigned type matters: std::isalnum is undefined for the negative value a plain char
        // may hold for a byte above 127.
        for (unsigned char c : id)
            if (! (std::isalnum (c) || c == '.' || c == '-' || c == '_'))
                return false;
        return true;
    }

    HttpResponse AuthRoutes::version (const HttpRequest&)
    {
        return HttpResponse::json (200, nlohmann::json { { "active", context.config.apiActive }, { "current", context.config.apiCurrent } }.dump());
    }

    HttpResponse AuthRoutes::pluginVersion (const HttpRequest&)
    {
        const auto& c = context.config;
        return HttpResponse::json (200, nlohmann::json { { "current", c.pluginCurrent }, { "previous", c.pluginPrevious }, { "active", c.pluginActive } }.dump());
    }

    HttpResponse AuthRoutes::getNonce (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto user = fields->text ("user");
        if (! user || user->empty())
            return HttpResponse::message (400, "Missing field: user");
        const auto record = context.store.userByEmail (*user);
        if (! record)
            return HttpResponse::message (404, "No user found");

        // The nonce is stored under a separate id, with its account and an expiry. The client
        // sends back only the id, in the field that login reads as "nonce".
        const std::string nonce = Crypto::randomHex (32);
        const std::string id = Crypto::randomHex (12);
        context.store.putNonce (id, record->id, nonce, nowMs() + context.config.nonceLifetimeMs);
        return HttpResponse::json (200, nlohmann::json { { "nonce", nonce }, { "_id", id } }.dump());
    }

    HttpResponse AuthRoutes::login (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto user = fields->text ("user");
        const auto hash = fields->text ("hash");
        const auto nonceId = fields->text ("nonce");
        if (! user || ! hash || ! nonceId)
            return HttpResponse::message (400, "Missing field: user, hash and nonce are required");

        // While locked out, nothing is checked: a guess then tells nothing, right or wrong.
        const auto record = context.store.userByEmail (*user);
        // Lower case makes Ann@x and ann@x one account to the throttle, so changing the case wins
        // no extra guesses. The record is fetched first because the attempt has to say whether the
        // account exists.
        const auto tried = attempt (lowerCase (*user), record, request);
        if (auto refusal = lockedOut (context, tried))
            return *refusal;
        // Every refusal below goes through here, so an unknown user, a bad nonce and a wrong hash
        // get the same answer and each counts as a failure.
        auto refuse = [&]
        {
            context.logins.failed (tried, nowMs());
            return HttpResponse::message (401, "User details not recognized");
        };

        // The nonce is spent by this attempt whatever its outcome: one guess per nonce.
        const auto nonce = context.store.takeNonce (*nonceId, nowMs());
        // The first two tests also guard the dereferences after them. `nonce->first` is the
        // account the nonce was stored for, so one issued to another account is refused before any
        // hash is compared.
        if (! nonce || ! record || nonce->first != record->id)
            return refuse();

        // The client shows that it knows the stored password value by sending an HMAC made from it
        // and the nonce. Upper-case hex is accepted, and the time the comparison takes does not
        // tell how much of a guess was right.
        const std::string expected = Crypto::hmacSha256Hex (record->password, nonce->second);
        if (hash->empty() || ! Crypto::constantTimeEquals (expected, lowerCase (*hash)))
            return refuse();

        context.logins.succeeded (tried, nowMs());
        return HttpResponse::json (200, context.sessions.issueLogin (*record).dump());
    }

    HttpResponse AuthRoutes::refreshSession (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto user = fields->text ("user");
        const auto token = fields->text ("token");
        if (! user || ! token)
            return HttpResponse::message (400, "Missing field: user and token are required");
        const auto reply = context.sessions.refresh (*user, *token);
        if (! reply)
            return HttpResponse::message (400, "Session could not be refreshed");
        return HttpResponse::json (200, reply->dump());
    }

    HttpResponse AuthRoutes::logout (const HttpRequest& request)
    {
        if (! context.sessions.logout (request))
            return HttpResponse::message (401, "Authentication required");
        return HttpResponse::message (200, "Logged out");
    }

    HttpResponse AuthRoutes::storeSocialLoginToken (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto id = fields->text ("pluginId");
        if (! id || ! validSocialId (*id))
            return HttpResponse::message (400, "Missing or malformed field: pluginId");
        // Only the SHA-256 of the id goes to the store, so checkSocialLogin has to hash the id in
        // the same way to find the entry.
        if (! context.store.putSocialLogin (Crypto::sha256Hex (*id), nowMs() + context.config.socialLoginLifetimeMs))
            return HttpResponse::message (409, "Social login already started");
        return HttpResponse::message (200, "Social login pending");
    }

    HttpResponse AuthRoutes::checkSocialLogin (const HttpRequest& request)
    {
        HttpResponse error;
        const auto fields = RequestFields::parse (request, error);
        if (! fields)
            return error;
        const auto id = fields->text ("pluginId");
        if (! id || ! validSocialId (*id))
            return HttpResponse::message (400, "Missing or malformed field: pluginId");
        // A poll without lastCall is an ordinary one; "TRUE" or "1" is refused rather than guessed
        // at.
        const std::string lastCall = fields->text ("lastCall").value_or ("false");
        if (lastCall != "true" && lastCall != "false")
            return HttpResponse::message (400, "lastCall must be true or false");

        const std::string hash = Crypto::sha256Hex (*id);
        if (lastCall == "true")
        {
            // The plug-in gave up: forget the pending login so the page cannot complete it.
            context.store.deleteSocialLogin (hash);
            return HttpResponse::message (200, "Social login closed");
        }

        const auto record = context.store.socialLogin (hash, nowMs());
        if (! record)
            return HttpResponse::message (404, "Social login not found or expired");
        // 300 stands for "not yet" here: the entry stays in place and the same id can be polled
        // again.
        if (! record->confirmed)
            return HttpResponse::message (300, "Social login pending");

        // The entry is removed before tokens are issued, and even when its account no longer
        // exists, so a confirmation is used up by the poll that reads it and a later poll gets
        // 404.
        const auto user = context.store.userById (record->userId);
        context.store.deleteSocialLogin (hash);
        if (! user)
            return HttpResponse::message (404, "Social login not found or expired");
        return HttpResponse::json (200, context.sessions.issueLogin (*user).dump());
    }

} // namespace qsv
