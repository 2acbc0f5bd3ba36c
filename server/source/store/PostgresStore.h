#pragma once

#include "ServiceStore.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qsv
{

    class PostgresConnection;

    /** The store in a PostgreSQL database, for several service processes (on several
        machines) sharing one set of accounts. Connections are pooled: each call takes
        one for itself, so calls run side by side and the server orders them. Changes
        of points are relative updates or transactions that lock the account's row
        first, so concurrent processes cannot undo each other's. */
    class PostgresStore : public ServiceStore
    {
    public:
        /** Connects (a libpq connection string or postgresql:// URL) and creates the
            tables that are missing; throws std::runtime_error when it cannot. */
        explicit PostgresStore (const std::string& connectionString);
        ~PostgresStore() override;

        std::optional<int64_t> createUser (const UserRecord& user) override;
        std::optional<UserRecord> userByEmail (const std::string& email) override;
        std::optional<UserRecord> userById (int64_t id) override;
        bool changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints) override;
        void setPassword (int64_t userId, const std::string& password) override;
        int countUsers() override;

        void putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs) override;
        std::optional<std::pair<int64_t, std::string>> takeNonce (const std::string& id, int64_t nowMs) override;

        void putTokenPair (const std::string& accessHash, int64_t accessExpiresMs, const std::string& refreshHash, int64_t refreshExpiresMs,
            int64_t userId) override;
        std::optional<int64_t> userForAccessToken (const std::string& hash, int64_t nowMs) override;
        std::optional<int64_t> takeRefreshToken (const std::string& hash, int64_t nowMs) override;
        void revokeSessions (int64_t userId) override;

        bool putSocialLogin (const std::string& hash, int64_t expiresMs) override;
        std::optional<SocialLoginRecord> socialLogin (const std::string& hash, int64_t nowMs) override;
        bool confirmSocialLogin (const std::string& hash, int64_t userId, int64_t nowMs) override;
        void deleteSocialLogin (const std::string& hash) override;

        void putWebSession (const std::string& hash, int64_t userId, int64_t expiresMs) override;
        std::optional<int64_t> userForWebSession (const std::string& hash, int64_t nowMs) override;
        void deleteWebSession (const std::string& hash) override;
        void putResetToken (const std::string& hash, int64_t userId, int64_t expiresMs) override;
        std::optional<int64_t> takeResetToken (const std::string& hash, int64_t nowMs) override;

        void setFavourite (int64_t userId, const FavouriteRecord& favourite) override;
        bool removeFavourite (int64_t userId, const std::string& loopId) override;
        std::vector<FavouriteRecord> favourites (int64_t userId) override;
        void addDragOut (int64_t userId, const DragOutRecord& record) override;
        std::vector<DragOutRecord> dragOuts (int64_t userId, const std::string& matchHistoryId) override;
        PurchaseOutcome purchase (int64_t userId, const std::string& loopId, int price, int64_t nowMs) override;
        std::set<std::string> ownedLoops (int64_t userId) override;
        void addCartItem (int64_t userId, const std::string& loopId) override;
        void removeCartItem (int64_t userId, const std::string& loopId) override;
        std::vector<std::string> cartItems (int64_t userId) override;

        void putMatchHistory (const std::string& id, int64_t userId, int64_t nowMs, const std::string& summary) override;
        bool matchHistoryExists (const std::string& id, int64_t userId) override;
        bool addAnalytics (int64_t userId, const std::string& json, int64_t nowMs, const AnalyticsAllowance& allowance) override;

        int64_t pruneExpired (int64_t nowMs, int64_t analyticsBeforeMs) override;

        std::string setting (const std::string& key) override;
        void setSetting (const std::string& key, const std::string& value) override;

    private:
        template <typename Work>
        auto with (Work&& work);
        std::optional<int64_t> userForHash (const char* table, const std::string& hash, int64_t nowMs);
        std::optional<int64_t> takeHash (const char* table, const std::string& hash, int64_t nowMs);

        const std::string connectionString;
        std::vector<std::unique_ptr<PostgresConnection>> idle;
        std::mutex idleLock; // guards idle only
    };

} // namespace qsv
