#pragma once

#include <cstdint>
#include <string>

namespace qsv
{

    struct UserRecord
    {
        int64_t id = 0;
        std::string email;
        std::string password;      // kept because the login hash is keyed with it; never leaves the database file
        std::string role = "user"; // "user" or "guest"
        std::string subscription;  // "active", "canceled" or "" for none
        int points = 0;
    };

    struct FavouriteRecord
    {
        std::string loopId;
        double shift = 0.0;
        int64_t createdMs = 0;
    };

    struct DragOutRecord
    {
        std::string loopId;
        std::string matchHistoryId;
        int bpm = 0;
        int shift = 0;
        int64_t createdMs = 0;
    };

    struct SocialLoginRecord
    {
        bool confirmed = false;
        int64_t userId = 0;
        int64_t expiresMs = 0;
    };

    /** How much analytics one account may leave in a period: at most `maxRows` rows
        and `maxCharacters` characters of JSON created since `sinceMs`. */
    struct AnalyticsAllowance
    {
        int64_t sinceMs = 0;
        int64_t maxRows = 0;
        int64_t maxCharacters = 0;
    };

    enum class PurchaseOutcome
    {
        bought,
        alreadyOwned,
        notEnoughPoints,
        noSuchUser
    };

} // namespace qsv
