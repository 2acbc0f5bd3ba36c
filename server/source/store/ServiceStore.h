#pragma once

#include "StoreRecords.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qsv
{

    /** The database cannot be reached just now (a server restarting, a connection lost
        where a retry could apply a change twice): the request may be tried again shortly,
        which the service tells the client with 503 and Retry-After. */
    class StoreUnavailable : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    /** Everything the service keeps between requests. The embedded implementation is
        SqliteStore; a server database can stand in behind this interface.

        Secrets handed to the store (access, refresh, session, reset tokens and
        social-login ids) are already hashed by the caller; the store never sees
        them in the clear. All operations may be called from any thread. Times are
        milliseconds since the Unix epoch. */
    class ServiceStore
    {
    public:
        virtual ~ServiceStore() = default;

        // Accounts
        virtual std::optional<int64_t> createUser (const UserRecord& user) = 0; // empty when the e-mail is taken
        virtual std::optional<UserRecord> userByEmail (const std::string& email) = 0;
        virtual std::optional<UserRecord> userById (int64_t id) = 0;
        /** Moves the account from subscription status `from` to `to` and adds `addedPoints`
            (a month's allowance, a pack, or zero) in one relative change: purchases and
            other changes of the points made meanwhile stand. False, and nothing changed,
            when the account is not in status `from` (a second click on the same button). */
        virtual bool changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints) = 0;
        /** Changes the password and, in the same step, ends every session of the account
            (as revokeSessions) and spends its outstanding reset tokens: whoever knew the
            old password, or holds an old token, is out. */
        virtual void setPassword (int64_t userId, const std::string& password) = 0;
        virtual int countUsers() = 0;

        // Login nonces: single use; taking one removes it whether or not it is still valid
        virtual void putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs) = 0;
        virtual std::optional<std::pair<int64_t, std::string>> takeNonce (const std::string& id, int64_t nowMs) = 0;

        // Access and refresh tokens (hashes), issued in pairs. A refresh token is taken
        // (rotated) on use, and takes the access token issued with it along.
        virtual void putTokenPair (const std::string& accessHash, int64_t accessExpiresMs, const std::string& refreshHash, int64_t refreshExpiresMs,
            int64_t userId)
            = 0;
        virtual std::optional<int64_t> userForAccessToken (const std::string& hash, int64_t nowMs) = 0;
        virtual std::optional<int64_t> takeRefreshToken (const std::string& hash, int64_t nowMs) = 0;
        /** Ends every session of the account at once: its access and refresh tokens, its
            web sessions and the social logins confirmed for it but not yet collected. */
        virtual void revokeSessions (int64_t userId) = 0;

        // Social logins, keyed by the hash of the plug-in's id
        virtual bool putSocialLogin (const std::string& hash, int64_t expiresMs) = 0;
        virtual std::optional<SocialLoginRecord> socialLogin (const std::string& hash, int64_t nowMs) = 0;
        virtual bool confirmSocialLogin (const std::string& hash, int64_t userId, int64_t nowMs) = 0;
        virtual void deleteSocialLogin (const std::string& hash) = 0;

        // Web front-end sessions and password resets (hashes)
        virtual void putWebSession (const std::string& hash, int64_t userId, int64_t expiresMs) = 0;
        virtual std::optional<int64_t> userForWebSession (const std::string& hash, int64_t nowMs) = 0;
        virtual void deleteWebSession (const std::string& hash) = 0;
        virtual void putResetToken (const std::string& hash, int64_t userId, int64_t expiresMs) = 0;
        virtual std::optional<int64_t> takeResetToken (const std::string& hash, int64_t nowMs) = 0;

        // Library state per user
        virtual void setFavourite (int64_t userId, const FavouriteRecord& favourite) = 0;
        virtual bool removeFavourite (int64_t userId, const std::string& loopId) = 0;
        virtual std::vector<FavouriteRecord> favourites (int64_t userId) = 0; // newest first
        virtual void addDragOut (int64_t userId, const DragOutRecord& record) = 0;
        virtual std::vector<DragOutRecord> dragOuts (int64_t userId, const std::string& matchHistoryId) = 0; // newest first
        virtual PurchaseOutcome purchase (int64_t userId, const std::string& loopId, int price, int64_t nowMs) = 0;
        virtual std::set<std::string> ownedLoops (int64_t userId) = 0;
        virtual void addCartItem (int64_t userId, const std::string& loopId) = 0;
        virtual void removeCartItem (int64_t userId, const std::string& loopId) = 0;
        virtual std::vector<std::string> cartItems (int64_t userId) = 0;

        // Match history and client analytics
        virtual void putMatchHistory (const std::string& id, int64_t userId, int64_t nowMs, const std::string& summary) = 0;
        virtual bool matchHistoryExists (const std::string& id, int64_t userId) = 0;
        /** Records the object unless it would take the account beyond the allowance;
            false, and nothing written, then. The check and the write are one step. */
        virtual bool addAnalytics (int64_t userId, const std::string& json, int64_t nowMs, const AnalyticsAllowance& allowance) = 0;

        // Housekeeping
        /** Removes the nonces, access and refresh tokens, web sessions, reset tokens and
            social logins that expired before `nowMs`, and analytics created before
            `analyticsBeforeMs`. Returns how many rows went. */
        virtual int64_t pruneExpired (int64_t nowMs, int64_t analyticsBeforeMs) = 0;

        // Service-wide values (the URL signing secret)
        virtual std::string setting (const std::string& key) = 0;
        virtual void setSetting (const std::string& key, const std::string& value) = 0;
    };

} // namespace qsv
