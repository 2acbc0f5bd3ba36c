#pragma once

#include "ServiceStore.h"

#include <sqlite3.h>

#include <mutex>

namespace qsv
{

    /** The embedded store: one SQLite file, readable and writable by its owner only
        (it holds the passwords the login hash needs). One connection serialised by
        a mutex: requests are short and the database is local. */
    class SqliteStore : public ServiceStore
    {
    public:
        /** Opens or creates the database; throws std::runtime_error when it cannot. */
        explicit SqliteStore (const std::string& path);
        ~SqliteStore() override;

        std::optional<int64_t> createUser (const UserRecord& user) override;
        std::optional<UserRecord> userByEmail (const std::string& email) override;
        std::optional<UserRecord> userById (int64_t id) override;
        bool changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints) override;
        void setPassword (int64_t userId, const std::string& password) override;
        int countUsers() override;

        void putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs) override;
        std::optional<std::pair<int64_t, std::string>> takeNonce (const std::string& id, int64_t nowMs) override;

        void putAccessToken (const std::string& hash, int64_t userId, int64_t expiresMs) override;
        std::optional<int64_t> userForAccessToken (const std::string& hash, int64_t nowMs) override;
        void putRefreshToken (const std::string& hash, int64_t userId, int64_t expiresMs) override;
        std::optional<int64_t> takeRefreshToken (const std::string& hash, int64_t nowMs) override;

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
        void exec (const char* sql);
        std::optional<int64_t> userForHash (const char* table, const std::string& hash, int64_t nowMs, bool take);

        sqlite3* db = nullptr;
        std::recursive_mutex lock; // guards db; nothing else is taken inside it
    };

} // namespace qsv
