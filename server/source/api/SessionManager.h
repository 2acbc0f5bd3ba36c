#pragma once

#include "../app/ServiceConfig.h"
#include "../http/HttpTypes.h"
#include "../store/ServiceStore.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace qsv
{

    /** Issues and checks the plug-in's tokens. Access and refresh tokens are random
        and stored only as SHA-256 hashes; a refresh token is used once and replaced
        by a new pair (rotation), which retires the access token issued with it. A
        log-out or a password reset ends every session of the account. Any thread. */
    class SessionManager
    {
    public:
        SessionManager (ServiceStore& store, const ServiceConfig& config);

        /** A new token pair for the user, as the login reply the plug-in decodes:
            "token", "expiresIn" (ISO-8601 time), "refresh_token", "username". */
        nlohmann::json issueLogin (const UserRecord& user);

        /** The user whose access token the request's "token" header carries, if it
            is known and not expired. */
        std::optional<UserRecord> authenticate (const HttpRequest& request);

        /** Ends every session of the account whose access token the request carries
            (every device, and its web sessions); the account, or nothing when the token
            is not valid. */
        std::optional<UserRecord> logout (const HttpRequest& request);

        /** Rotates a refresh token: the old one is spent either way, with its access token. */
        std::optional<nlohmann::json> refresh (const std::string& userName, const std::string& refreshToken);

    private:
        ServiceStore& store;
        const ServiceConfig& config;
    };

} // namespace qsv
