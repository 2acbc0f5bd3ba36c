#pragma once

#include "ServiceStore.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qsv
{

    class SqliteConnection;

    /** The embedded store: one SQLite file, readable and writable by its owner only
        (it holds the passwords the login hash needs), in WAL mode. Writes go through
        one connection behind a mutex (SQLite has one writer at a time anyway); reads
        take a connection of their own from a small pool and proceed beside the
        writes, each seeing the last committed state. */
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
        auto write (Work&& work);
        template <typename Work>
        auto read (Work&& work);
        std::optional<int64_t> userForHash (const char* table, const std::string& hash, int64_t nowMs);
        std::optional<int64_t> takeHash (const char* table, const std::string& hash, int64_t nowMs);

        const std::string path;
        std::unique_ptr<SqliteConnection> writer;
        std::mutex writeLock; // guards writer; nothing else is taken inside it
        std::vector<std::unique_ptr<SqliteConnection>> idleReaders;
        std::mutex readersLock; // guards idleReaders only
    };

} // namespace qsv
