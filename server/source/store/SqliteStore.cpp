#include "SqliteStore.h"

#include "SqliteStatement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qsv
{

    namespace
    {
        const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password TEXT NOT NULL, role TEXT NOT NULL, subscription TEXT NOT NULL, points INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS nonces (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL, nonce TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS web_sessions (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reset_tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS social_logins (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, confirmed INTEGER NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS favourites (user_id INTEGER NOT NULL, loop_id TEXT NOT NULL, shift REAL NOT NULL,
  created INTEGER NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS drag_outs (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, loop_id TEXT NOT NULL,
  match_history_id TEXT NOT NULL, bpm INTEGER NOT NULL, shift INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS purchases (user_id INTEGER NOT NULL, loop_id TEXT NOT NULL, price INTEGER NOT NULL,
  created INTEGER NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS cart (user_id INTEGER NOT NULL, loop_id TEXT NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS match_history (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created INTEGER NOT NULL,
  summary TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analytics (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, body TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS nonces_expires ON nonces (expires);
CREATE INDEX IF NOT EXISTS access_tokens_expires ON access_tokens (expires);
CREATE INDEX IF NOT EXISTS refresh_tokens_expires ON refresh_tokens (expires);
CREATE INDEX IF NOT EXISTS web_sessions_expires ON web_sessions (expires);
CREATE INDEX IF NOT EXISTS reset_tokens_expires ON reset_tokens (expires);
CREATE INDEX IF NOT EXISTS social_logins_expires ON social_logins (expires);
CREATE INDEX IF NOT EXISTS analytics_user_created ON analytics (user_id, created);
CREATE INDEX IF NOT EXISTS analytics_created ON analytics (created);
)SQL";
    } // namespace

    SqliteStore::SqliteStore (const std::string& path)
    {
        // Create the file owner-only before SQLite opens it, and tighten an existing one.
        const int fd = ::open (path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error ("cannot create the database file");
        ::fchmod (fd, 0600);
        ::close (fd);

        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error ("cannot open the database");
        sqlite3_busy_timeout (db, 5000);
        exec ("PRAGMA foreign_keys = ON;");
        exec (schema);
    }

    SqliteStore::~SqliteStore()
    {
        sqlite3_close (db);
    }

    void SqliteStore::exec (const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec (db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        {
            std::string text = error != nullptr ? error : "unknown";
            sqlite3_free (error);
            throw std::runtime_error ("SQL failed: " + text);
        }
    }

    std::optional<int64_t> SqliteStore::createUser (const UserRecord& user)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "INSERT OR IGNORE INTO users (email, password, role, subscription, points) VALUES (?,?,?,?,?)");
        s.bind (1, user.email).bind (2, user.password).bind (3, user.role).bind (4, user.subscription).bind (5, user.points);
        s.run();
        if (sqlite3_changes (db) == 0)
            return std::nullopt;
        return sqlite3_last_insert_rowid (db);
    }

    static UserRecord readUser (SqliteStatement& s)
    {
        UserRecord u;
        u.id = s.integer (0);
        u.email = s.text (1);
        u.password = s.text (2);
        u.role = s.text (3);
        u.subscription = s.text (4);
        u.points = (int) s.integer (5);
        return u;
    }

    std::optional<UserRecord> SqliteStore::userByEmail (const std::string& email)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT id, email, password, role, subscription, points FROM users WHERE email = ?");
        s.bind (1, email);
        if (! s.step())
            return std::nullopt;
        return readUser (s);
    }

    std::optional<UserRecord> SqliteStore::userById (int64_t id)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT id, email, password, role, subscription, points FROM users WHERE id = ?");
        s.bind (1, id);
        if (! s.step())
            return std::nullopt;
        return readUser (s);
    }

    bool SqliteStore::changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints)
    {
        // One statement that reads and writes the row: never a total computed from an
        // earlier read, which would undo the purchases made since.
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "UPDATE users SET subscription = ?, points = points + ? WHERE id = ? AND subscription = ?")
            .bind (1, to)
            .bind (2, addedPoints)
            .bind (3, userId)
            .bind (4, from)
            .run();
        return sqlite3_changes (db) == 1;
    }

    void SqliteStore::setPassword (int64_t userId, const std::string& password)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "UPDATE users SET password = ? WHERE id = ?").bind (1, password).bind (2, userId).run();
    }

    int SqliteStore::countUsers()
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT COUNT(*) FROM users");
        s.step();
        return (int) s.integer (0);
    }

    void SqliteStore::putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "DELETE FROM nonces WHERE expires < ?").bind (1, expiresMs - 3600 * 1000).run();
        SqliteStatement (db, "INSERT INTO nonces (id, user_id, nonce, expires) VALUES (?,?,?,?)")
            .bind (1, id)
            .bind (2, userId)
            .bind (3, nonce)
            .bind (4, expiresMs)
            .run();
    }

    std::optional<std::pair<int64_t, std::string>> SqliteStore::takeNonce (const std::string& id, int64_t nowMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT user_id, nonce, expires FROM nonces WHERE id = ?");
        s.bind (1, id);
        if (! s.step())
            return std::nullopt;
        const auto userId = s.integer (0);
        const auto nonce = s.text (1);
        const auto expires = s.integer (2);
        SqliteStatement (db, "DELETE FROM nonces WHERE id = ?").bind (1, id).run();
        if (expires < nowMs)
            return std::nullopt;
        return std::make_pair (userId, nonce);
    }

    std::optional<int64_t> SqliteStore::userForHash (const char* table, const std::string& hash, int64_t nowMs, bool take)
    {
        // The table name comes from this file only, never from a request.
        std::lock_guard<std::recursive_mutex> g (lock);
        const std::string select = std::string ("SELECT user_id, expires FROM ") + table + " WHERE hash = ?";
        SqliteStatement s (db, select.c_str());
        s.bind (1, hash);
        if (! s.step())
            return std::nullopt;
        const auto userId = s.integer (0);
        const auto expires = s.integer (1);
        if (take || expires < nowMs)
        {
            const std::string del = std::string ("DELETE FROM ") + table + " WHERE hash = ?";
            SqliteStatement (db, del.c_str()).bind (1, hash).run();
        }
        if (expires < nowMs)
            return std::nullopt;
        return userId;
    }

    void SqliteStore::putAccessToken (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO access_tokens (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run();
    }

    std::optional<int64_t> SqliteStore::userForAccessToken (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("access_tokens", hash, nowMs, false);
    }

    void SqliteStore::putRefreshToken (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO refresh_tokens (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run();
    }

    std::optional<int64_t> SqliteStore::takeRefreshToken (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("refresh_tokens", hash, nowMs, true);
    }

    bool SqliteStore::putSocialLogin (const std::string& hash, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT OR IGNORE INTO social_logins (hash, user_id, confirmed, expires) VALUES (?,0,0,?)").bind (1, hash).bind (2, expiresMs).run();
        return sqlite3_changes (db) == 1;
    }

    std::optional<SocialLoginRecord> SqliteStore::socialLogin (const std::string& hash, int64_t nowMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT confirmed, user_id, expires FROM social_logins WHERE hash = ?");
        s.bind (1, hash);
        if (! s.step())
            return std::nullopt;
        SocialLoginRecord r { s.integer (0) != 0, s.integer (1), s.integer (2) };
        if (r.expiresMs < nowMs)
            return std::nullopt;
        return r;
    }

    bool SqliteStore::confirmSocialLogin (const std::string& hash, int64_t userId, int64_t nowMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "UPDATE social_logins SET confirmed = 1, user_id = ? WHERE hash = ? AND confirmed = 0 AND expires >= ?")
            .bind (1, userId)
            .bind (2, hash)
            .bind (3, nowMs)
            .run();
        return sqlite3_changes (db) == 1;
    }

    void SqliteStore::deleteSocialLogin (const std::string& hash)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "DELETE FROM social_logins WHERE hash = ?").bind (1, hash).run();
    }

    void SqliteStore::putWebSession (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO web_sessions (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run();
    }

    std::optional<int64_t> SqliteStore::userForWebSession (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("web_sessions", hash, nowMs, false);
    }

    void SqliteStore::deleteWebSession (const std::string& hash)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "DELETE FROM web_sessions WHERE hash = ?").bind (1, hash).run();
    }

    void SqliteStore::putResetToken (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO reset_tokens (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run();
    }

    std::optional<int64_t> SqliteStore::takeResetToken (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("reset_tokens", hash, nowMs, true);
    }

    void SqliteStore::setFavourite (int64_t userId, const FavouriteRecord& f)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO favourites (user_id, loop_id, shift, created) VALUES (?,?,?,?) "
                             "ON CONFLICT (user_id, loop_id) DO UPDATE SET shift = excluded.shift")
            .bind (1, userId)
            .bind (2, f.loopId)
            .bind (3, f.shift)
            .bind (4, f.createdMs)
            .run();
    }

    bool SqliteStore::removeFavourite (int64_t userId, const std::string& loopId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "DELETE FROM favourites WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run();
        return sqlite3_changes (db) == 1;
    }

    std::vector<FavouriteRecord> SqliteStore::favourites (int64_t userId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT loop_id, shift, created FROM favourites WHERE user_id = ? ORDER BY created DESC, rowid DESC");
        s.bind (1, userId);
        std::vector<FavouriteRecord> out;
        while (s.step())
            out.push_back ({ s.text (0), s.real (1), s.integer (2) });
        return out;
    }

    void SqliteStore::addDragOut (int64_t userId, const DragOutRecord& r)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO drag_outs (user_id, loop_id, match_history_id, bpm, shift, created) VALUES (?,?,?,?,?,?)")
            .bind (1, userId)
            .bind (2, r.loopId)
            .bind (3, r.matchHistoryId)
            .bind (4, r.bpm)
            .bind (5, r.shift)
            .bind (6, r.createdMs)
            .run();
    }

    std::vector<DragOutRecord> SqliteStore::dragOuts (int64_t userId, const std::string& matchHistoryId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT loop_id, match_history_id, bpm, shift, created FROM drag_outs WHERE user_id = ? "
                               "AND (? = '' OR match_history_id = ?) ORDER BY created DESC, id DESC");
        s.bind (1, userId).bind (2, matchHistoryId).bind (3, matchHistoryId);
        std::vector<DragOutRecord> out;
        while (s.step())
            out.push_back ({ s.text (0), s.text (1), (int) s.integer (2), (int) s.integer (3), s.integer (4) });
        return out;
    }

    PurchaseOutcome SqliteStore::purchase (int64_t userId, const std::string& loopId, int price, int64_t nowMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        exec ("BEGIN IMMEDIATE");
        try
        {
            SqliteStatement owned (db, "SELECT 1 FROM purchases WHERE user_id = ? AND loop_id = ?");
            owned.bind (1, userId).bind (2, loopId);
            PurchaseOutcome outcome = PurchaseOutcome::bought;
            if (owned.step())
            {
                outcome = PurchaseOutcome::alreadyOwned;
            }
            else
            {
                SqliteStatement pts (db, "SELECT points FROM users WHERE id = ?");
                pts.bind (1, userId);
                if (! pts.step())
                    outcome = PurchaseOutcome::noSuchUser;
                else if (pts.integer (0) < price)
                    outcome = PurchaseOutcome::notEnoughPoints;
                else
                {
                    SqliteStatement (db, "UPDATE users SET points = points - ? WHERE id = ?").bind (1, price).bind (2, userId).run();
                    SqliteStatement (db, "INSERT INTO purchases (user_id, loop_id, price, created) VALUES (?,?,?,?)")
                        .bind (1, userId)
                        .bind (2, loopId)
                        .bind (3, price)
                        .bind (4, nowMs)
                        .run();
                    SqliteStatement (db, "DELETE FROM cart WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run();
                }
            }
            exec ("COMMIT");
            return outcome;
        }
        catch (...)
        {
            exec ("ROLLBACK");
            throw;
        }
    }

    std::set<std::string> SqliteStore::ownedLoops (int64_t userId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT loop_id FROM purchases WHERE user_id = ?");
        s.bind (1, userId);
        std::set<std::string> out;
        while (s.step())
            out.insert (s.text (0));
        return out;
    }

    void SqliteStore::addCartItem (int64_t userId, const std::string& loopId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT OR IGNORE INTO cart (user_id, loop_id) VALUES (?,?)").bind (1, userId).bind (2, loopId).run();
    }

    void SqliteStore::removeCartItem (int64_t userId, const std::string& loopId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "DELETE FROM cart WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run();
    }

    std::vector<std::string> SqliteStore::cartItems (int64_t userId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT loop_id FROM cart WHERE user_id = ? ORDER BY rowid");
        s.bind (1, userId);
        std::vector<std::string> out;
        while (s.step())
            out.push_back (s.text (0));
        return out;
    }

    void SqliteStore::putMatchHistory (const std::string& id, int64_t userId, int64_t nowMs, const std::string& summary)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO match_history (id, user_id, created, summary) VALUES (?,?,?,?)")
            .bind (1, id)
            .bind (2, userId)
            .bind (3, nowMs)
            .bind (4, summary)
            .run();
    }

    bool SqliteStore::matchHistoryExists (const std::string& id, int64_t userId)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT 1 FROM match_history WHERE id = ? AND user_id = ?");
        s.bind (1, id).bind (2, userId);
        return s.step();
    }

    bool SqliteStore::addAnalytics (int64_t userId, const std::string& json, int64_t nowMs, const AnalyticsAllowance& allowance)
    {
        // One connection behind one lock: nothing comes between the sum and the insert.
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement used (db, "SELECT COUNT(*), COALESCE(SUM(LENGTH(body)), 0) FROM analytics WHERE user_id = ? AND created >= ?");
        used.bind (1, userId).bind (2, allowance.sinceMs);
        used.step();
        // Characters as LENGTH() counts them in the text: every byte that does not continue a UTF-8 sequence.
        const int64_t characters = std::count_if (json.begin(), json.end(), [] (char c)
            { return ((unsigned char) c & 0xC0) != 0x80; });
        if (used.integer (0) + 1 > allowance.maxRows || used.integer (1) + characters > allowance.maxCharacters)
            return false;
        SqliteStatement (db, "INSERT INTO analytics (user_id, body, created) VALUES (?,?,?)").bind (1, userId).bind (2, json).bind (3, nowMs).run();
        return true;
    }

    int64_t SqliteStore::pruneExpired (int64_t nowMs, int64_t analyticsBeforeMs)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        exec ("BEGIN IMMEDIATE");
        try
        {
            int64_t removed = 0;
            for (const char* sql : { "DELETE FROM nonces WHERE expires < ?", "DELETE FROM access_tokens WHERE expires < ?",
                     "DELETE FROM refresh_tokens WHERE expires < ?", "DELETE FROM web_sessions WHERE expires < ?",
                     "DELETE FROM reset_tokens WHERE expires < ?", "DELETE FROM social_logins WHERE expires < ?" })
            {
                SqliteStatement (db, sql).bind (1, nowMs).run();
                removed += sqlite3_changes (db);
            }
            SqliteStatement (db, "DELETE FROM analytics WHERE created < ?").bind (1, analyticsBeforeMs).run();
            removed += sqlite3_changes (db);
            exec ("COMMIT");
            return removed;
        }
        catch (...)
        {
            exec ("ROLLBACK");
            throw;
        }
    }

    std::string SqliteStore::setting (const std::string& key)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement s (db, "SELECT value FROM settings WHERE key = ?");
        s.bind (1, key);
        return s.step() ? s.text (0) : std::string();
    }

    void SqliteStore::setSetting (const std::string& key, const std::string& value)
    {
        std::lock_guard<std::recursive_mutex> g (lock);
        SqliteStatement (db, "INSERT INTO settings (key, value) VALUES (?,?) ON CONFLICT (key) DO UPDATE SET value = excluded.value")
            .bind (1, key)
            .bind (2, value)
            .run();
    }

} // namespace qsv
