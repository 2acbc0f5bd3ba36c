/*
 * Issues a pair of random tokens at login and later finds the user from the hash of a presented
 * token. The store sees hashes only, so the plain tokens exist just in the reply and can't be sent
 * a second time. Refreshing consumes the old token first and then issues a new pair through the
 * same path as a login.
 */
#include "SessionManager.h"

#include "../app/Clock.h"
#include "../security/Crypto.h"
#include "RequestFields.h"

namespace qsv
{

    SessionManager::SessionManager (ServiceStore& s, const ServiceConfig& c)
        : store (s),
          config (c)
    {
    }

    nlohmann::json SessionManager::issueLogin (const UserRecord& user)
    {
        const int64_t now = nowMs();
        const std::string access = Crypto::randomHex (32);
        const std::string refreshToken = Crypto::randomHex (32);
        const int64_t expires = now + config.accessTokenLifetimeMs;
        // Both expiry times count from the same `now`, so the gap between them is exactly the
        // difference of the configured lifetimes.
        store.putTokenPair (Crypto::sha256Hex (access), expires, Crypto::sha256Hex (refreshToken), now + config.refreshTokenLifetimeMs, user.id);
        return { { "token", access }, { "expiresIn", isoTime (expires) }, { "refresh_token", refreshToken }, { "username", user.email } };
    }

    std::optional<UserRecord> SessionManager::authenticate (const HttpRequest& request)
    {
        const std::string token = request.header ("token");
        // Issued tokens are 64 characters long, so a missing or cut-off one is turned down without
        // hashing or a store lookup.
        if (token.size() != 64)
            return std::nullopt;
        const auto userId = store.userForAccessToken (Crypto::sha256Hex (token), nowMs());
        if (! userId)
            return std::nullopt;
        return store.userById (*userId);
    }

    std::optional<UserRecord> SessionManager::logout (const HttpRequest& request)
    {
        auto user = authenticate (request);
        if (user)
            store.revokeSessions (user->id);
        return user;
    }

    std::optional<nlohmann::json> SessionManager::refresh (const std::string& userName, const std::string& refreshToken)
    {
        if (refreshToken.size() != 64)
            return std::nullopt;
        // Looking up and spending are one store call, made before the name is compared.
        const auto userId = store.takeRefreshToken (Crypto::sha256Hex (refreshToken), nowMs());
        if (! userId)
            return std::nullopt;
        const auto user = store.userById (*userId);
        // Names are compared without regard to case. An account that no longer exists ends here
        // too.
        if (! user || lowerCase (user->email) != lowerCase (userName))
        {
            // The token was spent on a mismatched name; it stays spent, as a token
            // presented with the wrong account may have leaked.
            return std::nullopt;
        }
        return issueLogin (*user);
    }

} // namespace qsv
