/*
 * Keeps users, tokens, sessions, favourites, purchases and analytics in one SQLite file. A public
 * method wraps its SQL in a lambda and hands it to write(), which runs it on the single writer
 * connection under writeLock, or to read(), which lends it a pooled query-only connection. Methods
 * whose steps must stand or fall together open a SqliteTransaction inside that lambda, and leaving
 * without commit() undoes them. The constructor has to finish creating and upgrading the tables
 * before a reader is opened. Times are int64 milliseconds passed in by the caller; the clock is
 * not read here.
 */
#include "SqliteStore.h"

#include "SqliteStatement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qsv
{

    namespace
    {
        // Run at each start, so each statement has to be harmless when its table or index is
        // already there. IF NOT EXISTS compares names only: a column added to a definition here
        // does not reach an existing file, which needs an ALTER TABLE in the constructor, as
        // access_hash has. The two-column primary keys hold one row per user and loop, and the
        // upserts and OR IGNORE inserts below rely on them.
        const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password TEXT NOT NULL, role TEXT NOT NULL, subscription TEXT NOT NULL, points INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS nonces (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL, nonce TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL,
  access_hash TEXT NOT NULL DEFAULT '');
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

        // Indexes that need the columns added to files made by earlier versions.
        const char* userIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS access_tokens_user ON access_tokens (user_id);
CREATE INDEX IF NOT EXISTS refresh_tokens_user ON refresh_tokens (user_id);
CREATE INDEX IF NOT EXISTS web_sessions_user ON web_sessions (user_id);
CREATE INDEX IF NOT EXISTS reset_tokens_user ON reset_tokens (user_id);
)SQL";
    } // namespace

    // The order matters: the file must exist before SqliteConnection opens it, the tables before
    // the column check, and the column check before the user indexes. An exception on the way
    // leaves no store object behind, though the file may already have been created.
    SqliteStore::SqliteStore (const std::string& file)
        : path (file)
    {
        // Create the file owner-only before SQLite opens it, and tighten an existing one.
        // SQLite gives its -wal and -shm files the database file's permissions.
        const int fd = ::open (path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // O_CREAT without O_TRUNC leaves the contents of an existing database alone. The mode
        // passed to open() counts only when the file is created, which is why fchmod() follows for
        // a file that was already there.
        if (fd < 0)
            throw std::runtime_error ("cannot create the database file");
        ::fchmod (fd, 0600);
        ::close (fd);

        // This connection stays open for the life of the store and is the one that changes data.
        // The readers are opened on the same path later, when read() first needs them.
        writer = std::make_unique<SqliteConnection> (path);
        // WAL lets readers go on beside the writer, and a commit is one append to the
        // log instead of rewriting pages through a rollback journal. With synchronous
        // NORMAL a commit is not synced to disk: it is complete in the log file (in the
        // kernel's page cache) before the call returns, so a killed process (kill -9,
        // a crash) loses no acknowledged write; only a power loss or a crash of the
        // whole machine may lose the last commits before the next checkpoint, and even
        // then the file stays consistent. The log is synced at each checkpoint.
        writer->exec ("PRAGMA journal_mode = WAL;");
        // Journal mode is recorded in the database file, so readers opened later find WAL in
        // place. The synchronous setting belongs to one connection, and setting it here is enough
        // because commits come from the writer.
        writer->exec ("PRAGMA synchronous = NORMAL;");
        writer->exec ("PRAGMA foreign_keys = ON;");
        // Creates what is missing. In a file that already has a refresh_tokens table this leaves
        // the table as it is, with or without access_hash, so the check below is still needed.
        writer->exec (schema);
        // Files from before refresh tokens knew their access token gain the column (their
        // old pairs cannot be matched, and their access tokens expire within the hour).
        bool paired = false;
        {
            // The inner block ends this statement's use before the ALTER TABLE below changes the
            // table it asks about.
            SqliteStatement columns (*writer, "SELECT 1 FROM pragma_table_info('refresh_tokens') WHERE name = 'access_hash'");
            // A row comes back only when the column exists, so the result of step() is the answer
            // itself.
            paired = columns.step();
        }
        // A new file already has the column from the schema, and adding it again would fail as a
        // duplicate. NOT NULL on an added column requires a non-null default, which the existing
        // rows then take.
        if (! paired)
            writer->exec ("ALTER TABLE refresh_tokens ADD COLUMN access_hash TEXT NOT NULL DEFAULT '';");
        writer->exec (userIndexes);
    }

    // Defined here rather than in the class because the header only forward-declares
    // SqliteConnection, and destroying the unique_ptr members needs the complete type.
    SqliteStore::~SqliteStore() = default;

    // Runs work on the writer and returns its result by value. The return type is deduced, so the
    // definition has to stand above the methods that call it. The mutex is not recursive: work
    // must not call another writing method of the store, or the thread deadlocks. A read() from
    // inside work would use another connection and miss changes not yet committed.
    template <typename Work>
    auto SqliteStore::write (Work&& work)
    {
        // Held until work has returned, so changes() and lastInsertId(), which describe the
        // connection's latest statement, still refer to the caller's own statement when work reads
        // them.
        std::lock_guard<std::mutex> g (writeLock);
        return work (*writer);
    }

    // Runs work on a connection that no other thread holds meanwhile, without touching writeLock.
    // Separate calls may see different committed states, so a decision that leads to a write
    // belongs inside a single write() instead.
    template <typename Work>
    auto SqliteStore::read (Work&& work)
    {
        // A reader of its own for the call: taken from the idle ones or opened, and
        // given back afterwards (a few are kept, one per thread that reads at once).
        std::unique_ptr<SqliteConnection> reader;
        {
            // The lock covers only the move of a pointer out of the list. The query itself runs
            // without it, so readers do not wait for each other's SQL.
            std::lock_guard<std::mutex> g (readersLock);
            if (! idleReaders.empty())
            {
                // Taking from the back reuses the connection returned last, along with the
                // statements already prepared on it.
                reader = std::move (idleReaders.back());
                idleReaders.pop_back();
            }
        }
        // Reached when the idle list was empty. Opening happens outside readersLock, so other
        // threads can still borrow or return connections in the meantime.
        if (reader == nullptr)
        {
            reader = std::make_unique<SqliteConnection> (path);
            // Makes SQLite refuse changes on this connection, so SQL that writes fails here
            // instead of getting round the writer and its lock.
            reader->exec ("PRAGMA query_only = ON;");
        }
        // Returns the connection by destructor, so it also goes back when work throws. It is
        // declared after reader and is therefore destroyed first, while reader still owns the
        // connection.
        struct GiveBack
        {
            SqliteStore& store;
            std::unique_ptr<SqliteConnection>& reader;
            ~GiveBack()
            {
                std::lock_guard<std::mutex> g (store.readersLock);
                // At most 16 connections stay idle. With 16 already in the list the pointer is not
                // moved, and reader closes the connection as it goes out of scope. This limits
                // what is kept, not how many reads may run at once: 20 simultaneous reads open 20
                // connections, and 4 of them are closed if all return before another read begins.
                if (store.idleReaders.size() < 16)
                    store.idleReaders.push_back (std::move (reader));
            }
        } giveBack { *this, reader };
        // The result is complete before giveBack runs, and the statements local to work are gone
        // by then. Work must return plain values, not a statement or a pointer into one, since
        // another thread may get the connection next.
        return work (*reader);
    }

    // Returns the new row's id, or nullopt when the email is taken. The UNIQUE constraint decides
    // this within the insert, so two simultaneous sign-ups cannot both pass a check made
    // beforehand. The column is NOCASE, so addresses differing only in ASCII case count as the
    // same.
    std::optional<int64_t> SqliteStore::createUser (const UserRecord& user)
    {
        return write ([&] (SqliteConnection& c) -> std::optional<int64_t>
            {
                SqliteStatement (c, "INSERT OR IGNORE INTO users (email, password, role, subscription, points) VALUES (?,?,?,?,?)")
                    .bind (1, user.email)
                    .bind (2, user.password)
                    .bind (3, user.role)
                    .bind (4, user.subscription)
                    .bind (5, user.points)
                    .run();
                // An ignored insert changes no row and leaves lastInsertId() at the value of some
                // earlier insert, so this test has to come first.
                if (c.changes() == 0)
                    return std::nullopt;
                return c.lastInsertId(); });
    }

    // Reads columns by position, so the SELECT lists in userByEmail() and userById() must both
    // keep the order id, email, password, role, subscription, points. The statement must be
    // standing on a row.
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

    // The comparison takes the column's NOCASE collation, so the lookup follows the same rule as
    // the uniqueness check in createUser(). The record carries the email as it was stored, not as
    // it was asked for.
    std::optional<UserRecord> SqliteStore::userByEmail (const std::string& email)
    {
        return read ([&] (SqliteConnection& c) -> std::optional<UserRecord>
            {
                SqliteStatement s (c, "SELECT id, email, password, role, subscription, points FROM users WHERE email = ?");
                s.bind (1, email);
                if (! s.step())
                    return std::nullopt;
                return readUser (s); });
    }

    std::optional<UserRecord> SqliteStore::userById (int64_t id)
    {
        return read ([&] (SqliteConnection& c) -> std::optional<UserRecord>
            {
                SqliteStatement s (c, "SELECT id, email, password, role, subscription, points FROM users WHERE id = ?");
                s.bind (1, id);
                if (! s.step())
                    return std::nullopt;
                return readUser (s); });
    }

    // Changes the user only if the subscription is still the one the caller saw; false means that
    // it has changed meanwhile or that there is no such user, and then no points are added. For
    // example, with 40 points when the caller looked, a purchase of 10 since then and addedPoints
    // of 100, the row ends at 30 + 100 = 130, not 140.
    bool SqliteStore::changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints)
    {
        // One statement that reads and writes the row: never a total computed from an
        // earlier read, which would undo the purchases made since.
        return write ([&] (SqliteConnection& c)
            {
                SqliteStatement (c, "UPDATE users SET subscription = ?, points = points + ? WHERE id = ? AND subscription = ?")
                    .bind (1, to)
                    .bind (2, addedPoints)
                    .bind (3, userId)
                    .bind (4, from)
                    .run();
                return c.changes() == 1; });
    }

    namespace
    {
        // Must run inside the caller's transaction, since it is four separate deletes. Social
        // logins are limited to confirmed ones because an unconfirmed row carries user_id 0 and
        // belongs to nobody until confirmSocialLogin() sets both columns.
        void deleteSessionsOf (SqliteConnection& c, int64_t userId)
        {
            for (const char* sql : { "DELETE FROM access_tokens WHERE user_id = ?", "DELETE FROM refresh_tokens WHERE user_id = ?",
                     "DELETE FROM web_sessions WHERE user_id = ?", "DELETE FROM social_logins WHERE user_id = ? AND confirmed = 1" })
                SqliteStatement (c, sql).bind (1, userId).run();
        }
    } // namespace

    // The new password, the end of the sessions and the removal of pending reset tokens are
    // committed as one. A failure part way therefore cannot leave the new password beside old
    // sessions, or sign the user out with the password unchanged. An unknown userId updates no row
    // and is not reported.
    void SqliteStore::setPassword (int64_t userId, const std::string& password)
    {
        write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                SqliteStatement (c, "UPDATE users SET password = ? WHERE id = ?").bind (1, password).bind (2, userId).run();
                deleteSessionsOf (c, userId);
                SqliteStatement (c, "DELETE FROM reset_tokens WHERE user_id = ?").bind (1, userId).run();
                t.commit(); });
    }

    void SqliteStore::revokeSessions (int64_t userId)
    {
        write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                deleteSessionsOf (c, userId);
                t.commit(); });
    }

    int SqliteStore::countUsers()
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT COUNT(*) FROM users");
                // COUNT(*) without GROUP BY yields exactly one row, even for an empty table, so
                // the result of step() needs no test.
                s.step();
                return (int) s.integer (0); });
    }

    void SqliteStore::putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs)
    {
        write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                // Clears old nonces while adding one. The limit is one hour before the new nonce's
                // expiry: with expiresMs 10,000,000, rows expiring before 6,400,000 go. As long as
                // nonces live no longer than an hour, that limit is not later than the present and
                // only expired rows are removed.
                SqliteStatement (c, "DELETE FROM nonces WHERE expires < ?").bind (1, expiresMs - 3600 * 1000).run();
                SqliteStatement (c, "INSERT INTO nonces (id, user_id, nonce, expires) VALUES (?,?,?,?)")
                    .bind (1, id)
                    .bind (2, userId)
                    .bind (3, nonce)
                    .bind (4, expiresMs)
                    .run();
                t.commit(); });
    }

    // Finds and deletes in one statement, so of two calls with the same id only one gets the row.
    // An expired nonce is deleted too, but reported as nullopt just like an unknown one. A nonce
    // whose expiry equals nowMs still counts.
    std::optional<std::pair<int64_t, std::string>> SqliteStore::takeNonce (const std::string& id, int64_t nowMs)
    {
        return write ([&] (SqliteConnection& c) -> std::optional<std::pair<int64_t, std::string>>
            {
                SqliteStatement s (c, "DELETE FROM nonces WHERE id = ? RETURNING user_id, nonce, expires");
                s.bind (1, id);
                if (! s.step())
                    return std::nullopt;
                const auto userId = s.integer (0);
                const auto nonce = s.text (1);
                const auto expires = s.integer (2);
                // The values are copied out first, because the row cannot be read once the
                // statement moves on. Running it to its end completes the DELETE.
                s.run();
                if (expires < nowMs)
                    return std::nullopt;
                return std::make_pair (userId, nonce); });
    }

    std::optional<int64_t> SqliteStore::userForHash (const char* table, const std::string& hash, int64_t nowMs)
    {
        // The table name comes from this file only, never from a request. An expired
        // row is left to pruning: a read never waits for the writer.
        return read ([&] (SqliteConnection& c) -> std::optional<int64_t>
            {
                // A table name cannot be a bound parameter, so it is joined into the text; each
                // table thus gets a prepared statement of its own. The test expires >= now is the
                // exact opposite of the one in pruneExpired(), so a token still accepted here is
                // not one that pruning would delete.
                SqliteStatement s (c, std::string ("SELECT user_id FROM ") + table + " WHERE hash = ? AND expires >= ?");
                s.bind (1, hash).bind (2, nowMs);
                if (! s.step())
                    return std::nullopt;
                return s.integer (0); });
    }

    // Like takeNonce(), the deletion and the lookup are one statement, so a token can be redeemed
    // once. The table must have the columns hash, user_id and expires.
    std::optional<int64_t> SqliteStore::takeHash (const char* table, const std::string& hash, int64_t nowMs)
    {
        // Taken whether or not it is still valid: a spent or stale token is gone either way.
        return write ([&] (SqliteConnection& c) -> std::optional<int64_t>
            {
                SqliteStatement s (c, std::string ("DELETE FROM ") + table + " WHERE hash = ? RETURNING user_id, expires");
                s.bind (1, hash);
                if (! s.step())
                    return std::nullopt;
                const auto userId = s.integer (0);
                const auto expires = s.integer (1);
                s.run();
                if (expires < nowMs)
                    return std::nullopt;
                return userId; });
    }

    // Stores both tokens or neither. The refresh row remembers the access token's hash, which is
    // how takeRefreshToken() later finds the access token to withdraw.
    void SqliteStore::putTokenPair (const std::string& accessHash, int64_t accessExpiresMs, const std::string& refreshHash, int64_t refreshExpiresMs,
        int64_t userId)
    {
        write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                SqliteStatement (c, "INSERT INTO access_tokens (hash, user_id, expires) VALUES (?,?,?)").bind (1, accessHash).bind (2, userId).bind (3, accessExpiresMs).run();
                SqliteStatement (c, "INSERT INTO refresh_tokens (hash, user_id, expires, access_hash) VALUES (?,?,?,?)")
                    .bind (1, refreshHash)
                    .bind (2, userId)
                    .bind (3, refreshExpiresMs)
                    .bind (4, accessHash)
                    .run();
                t.commit(); });
    }

    std::optional<int64_t> SqliteStore::userForAccessToken (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("access_tokens", hash, nowMs);
    }

    std::optional<int64_t> SqliteStore::takeRefreshToken (const std::string& hash, int64_t nowMs)
    {
        // Spent whether or not it is still valid, and the access token issued with it
        // goes too: a refresh leaves one live pair, not two.
        return write ([&] (SqliteConnection& c) -> std::optional<int64_t>
            {
                SqliteTransaction t (c);
                // Declared after the transaction, so on an early return the statement is reset
                // before the rollback.
                SqliteStatement s (c, "DELETE FROM refresh_tokens WHERE hash = ? RETURNING user_id, expires, access_hash");
                s.bind (1, hash);
                if (! s.step())
                    return std::nullopt;
                const auto userId = s.integer (0);
                const auto expires = s.integer (1);
                const auto accessHash = s.text (2);
                // The DELETE has to be finished before the commit below: SQLite refuses to commit
                // while a writing statement on the connection is still pending.
                s.run();
                SqliteStatement (c, "DELETE FROM access_tokens WHERE hash = ?").bind (1, accessHash).run();
                // Committed before the expiry is judged. Returning nullopt first would roll back
                // and leave an expired refresh token and its access token in place.
                t.commit();
                if (expires < nowMs)
                    return std::nullopt;
                return userId; });
    }

    // Starts a login with no user yet: user_id 0 and confirmed 0 stand until confirmSocialLogin()
    // fills them in. False means the hash is already in use, and the existing row is left
    // untouched.
    bool SqliteStore::putSocialLogin (const std::string& hash, int64_t expiresMs)
    {
        return write ([&] (SqliteConnection& c)
            {
                SqliteStatement (c, "INSERT OR IGNORE INTO social_logins (hash, user_id, confirmed, expires) VALUES (?,0,0,?)").bind (1, hash).bind (2, expiresMs).run();
                return c.changes() == 1; });
    }

    // Gives the login's state without consuming it, so it can be asked repeatedly while waiting
    // for confirmation. Until confirmed is true the user id in the record is only the 0 it was
    // inserted with.
    std::optional<SocialLoginRecord> SqliteStore::socialLogin (const std::string& hash, int64_t nowMs)
    {
        return read ([&] (SqliteConnection& c) -> std::optional<SocialLoginRecord>
            {
                SqliteStatement s (c, "SELECT confirmed, user_id, expires FROM social_logins WHERE hash = ?");
                s.bind (1, hash);
                if (! s.step())
                    return std::nullopt;
                SocialLoginRecord r { s.integer (0) != 0, s.integer (1), s.integer (2) };
                if (r.expiresMs < nowMs)
                    return std::nullopt;
                return r; });
    }

    // The conditions in the WHERE clause let a login be confirmed once and only before it expires.
    // A second confirmation, even for another user, matches no row and returns false, so the first
    // user stays.
    bool SqliteStore::confirmSocialLogin (const std::string& hash, int64_t userId, int64_t nowMs)
    {
        return write ([&] (SqliteConnection& c)
            {
                SqliteStatement (c, "UPDATE social_logins SET confirmed = 1, user_id = ? WHERE hash = ? AND confirmed = 0 AND expires >= ?")
                    .bind (1, userId)
                    .bind (2, hash)
                    .bind (3, nowMs)
                    .run();
                return c.changes() == 1; });
    }

    void SqliteStore::deleteSocialLogin (const std::string& hash)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "DELETE FROM social_logins WHERE hash = ?").bind (1, hash).run(); });
    }

    void SqliteStore::putWebSession (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO web_sessions (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run(); });
    }

    std::optional<int64_t> SqliteStore::userForWebSession (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("web_sessions", hash, nowMs);
    }

    void SqliteStore::deleteWebSession (const std::string& hash)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "DELETE FROM web_sessions WHERE hash = ?").bind (1, hash).run(); });
    }

    void SqliteStore::putResetToken (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO reset_tokens (hash, user_id, expires) VALUES (?,?,?)").bind (1, hash).bind (2, userId).bind (3, expiresMs).run(); });
    }

    std::optional<int64_t> SqliteStore::takeResetToken (const std::string& hash, int64_t nowMs)
    {
        return takeHash ("reset_tokens", hash, nowMs);
    }

    // Setting a favourite again updates its shift and keeps the original created time, so the loop
    // holds its place in the list that favourites() returns; f.createdMs matters only for a new
    // row.
    void SqliteStore::setFavourite (int64_t userId, const FavouriteRecord& f)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO favourites (user_id, loop_id, shift, created) VALUES (?,?,?,?) "
                                  "ON CONFLICT (user_id, loop_id) DO UPDATE SET shift = excluded.shift")
                  .bind (1, userId)
                  .bind (2, f.loopId)
                  .bind (3, f.shift)
                  .bind (4, f.createdMs)
                  .run(); });
    }

    bool SqliteStore::removeFavourite (int64_t userId, const std::string& loopId)
    {
        return write ([&] (SqliteConnection& c)
            {
                SqliteStatement (c, "DELETE FROM favourites WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run();
                return c.changes() == 1; });
    }

    std::vector<FavouriteRecord> SqliteStore::favourites (int64_t userId)
    {
        return read ([&] (SqliteConnection& c)
            {
                // The newest come first; rowid separates favourites created in the same
                // millisecond, the later insert leading.
                SqliteStatement s (c, "SELECT loop_id, shift, created FROM favourites WHERE user_id = ? ORDER BY created DESC, rowid DESC");
                s.bind (1, userId);
                std::vector<FavouriteRecord> out;
                while (s.step())
                    out.push_back ({ s.text (0), s.real (1), s.integer (2) });
                return out; });
    }

    void SqliteStore::addDragOut (int64_t userId, const DragOutRecord& r)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO drag_outs (user_id, loop_id, match_history_id, bpm, shift, created) VALUES (?,?,?,?,?,?)")
                  .bind (1, userId)
                  .bind (2, r.loopId)
                  .bind (3, r.matchHistoryId)
                  .bind (4, r.bpm)
                  .bind (5, r.shift)
                  .bind (6, r.createdMs)
                  .run(); });
    }

    std::vector<DragOutRecord> SqliteStore::dragOuts (int64_t userId, const std::string& matchHistoryId)
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT loop_id, match_history_id, bpm, shift, created FROM drag_outs WHERE user_id = ? "
                                      "AND (? = '' OR match_history_id = ?) ORDER BY created DESC, id DESC");
                // The same value is bound twice because each ? is a parameter of its own, numbered
                // from left to right.
                s.bind (1, userId).bind (2, matchHistoryId).bind (3, matchHistoryId);
                std::vector<DragOutRecord> out;
                while (s.step())
                    out.push_back ({ s.text (0), s.text (1), (int) s.integer (2), (int) s.integer (3), s.integer (4) });
                return out; });
    }

    // Checks ownership, then the balance, then charges, records the purchase and takes the loop
    // out of the cart, all in one transaction. Any return before commit() rolls back, so a refusal
    // costs nothing. Ownership comes first so that buying the same loop twice reports alreadyOwned
    // rather than charging again or complaining about points.
    PurchaseOutcome SqliteStore::purchase (int64_t userId, const std::string& loopId, int price, int64_t nowMs)
    {
        return write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                SqliteStatement owned (c, "SELECT 1 FROM purchases WHERE user_id = ? AND loop_id = ?");
                owned.bind (1, userId).bind (2, loopId);
                if (owned.step())
                    return PurchaseOutcome::alreadyOwned;
                // The points are read and taken under the write lock this transaction holds.
                SqliteStatement pts (c, "SELECT points FROM users WHERE id = ?");
                pts.bind (1, userId);
                if (! pts.step())
                    return PurchaseOutcome::noSuchUser;
                // A balance equal to the price is enough: 50 points buy a loop costing 50 and
                // leave 0, while 49 are refused. The check is what keeps the subtraction below
                // from going under zero, as the table has no such constraint.
                if (pts.integer (0) < price)
                    return PurchaseOutcome::notEnoughPoints;
                SqliteStatement (c, "UPDATE users SET points = points - ? WHERE id = ?").bind (1, price).bind (2, userId).run();
                SqliteStatement (c, "INSERT INTO purchases (user_id, loop_id, price, created) VALUES (?,?,?,?)")
                    .bind (1, userId)
                    .bind (2, loopId)
                    .bind (3, price)
                    .bind (4, nowMs)
                    .run();
                SqliteStatement (c, "DELETE FROM cart WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run();
                t.commit();
                return PurchaseOutcome::bought; });
    }

    std::set<std::string> SqliteStore::ownedLoops (int64_t userId)
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT loop_id FROM purchases WHERE user_id = ?");
                s.bind (1, userId);
                std::set<std::string> out;
                while (s.step())
                    out.insert (s.text (0));
                return out; });
    }

    // Adding a loop that is already in the cart does nothing, so it also keeps its position in
    // cartItems(), which lists by rowid, that is in the order of adding.
    void SqliteStore::addCartItem (int64_t userId, const std::string& loopId)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT OR IGNORE INTO cart (user_id, loop_id) VALUES (?,?)").bind (1, userId).bind (2, loopId).run(); });
    }

    void SqliteStore::removeCartItem (int64_t userId, const std::string& loopId)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "DELETE FROM cart WHERE user_id = ? AND loop_id = ?").bind (1, userId).bind (2, loopId).run(); });
    }

    std::vector<std::string> SqliteStore::cartItems (int64_t userId)
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT loop_id FROM cart WHERE user_id = ? ORDER BY rowid");
                s.bind (1, userId);
                std::vector<std::string> out;
                while (s.step())
                    out.push_back (s.text (0));
                return out; });
    }

    void SqliteStore::putMatchHistory (const std::string& id, int64_t userId, int64_t nowMs, const std::string& summary)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO match_history (id, user_id, created, summary) VALUES (?,?,?,?)")
                  .bind (1, id)
                  .bind (2, userId)
                  .bind (3, nowMs)
                  .bind (4, summary)
                  .run(); });
    }

    // Both the id and the user must match: an id that belongs to another user gives false, the
    // same as an unknown id.
    bool SqliteStore::matchHistoryExists (const std::string& id, int64_t userId)
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT 1 FROM match_history WHERE id = ? AND user_id = ?");
                s.bind (1, id).bind (2, userId);
                return s.step(); });
    }

    // Counts what the user has stored since allowance.sinceMs and refuses the new entry, storing
    // nothing, if it would exceed either limit. Both limits are inclusive: with maxRows 100 and 99
    // rows stored, 99 + 1 is accepted; with 100 stored, 101 is refused.
    bool SqliteStore::addAnalytics (int64_t userId, const std::string& json, int64_t nowMs, const AnalyticsAllowance& allowance)
    {
        // On the writer, behind its lock: nothing comes between the sum and the insert.
        return write ([&] (SqliteConnection& c)
            {
                // SUM over no rows is NULL, and COALESCE turns that into 0 for a user's first
                // entry. The aggregate yields one row in any case, so step() needs no test.
                SqliteStatement used (c, "SELECT COUNT(*), COALESCE(SUM(LENGTH(body)), 0) FROM analytics WHERE user_id = ? AND created >= ?");
                used.bind (1, userId).bind (2, allowance.sinceMs);
                used.step();
                // Characters as LENGTH() counts them in the text: every byte that does not continue a UTF-8 sequence.
                const int64_t characters = std::count_if (json.begin(), json.end(), [] (char ch)
                    { return ((unsigned char) ch & 0xC0) != 0x80; });
                // Both sides must count in the same unit. The two-byte letter é, 0xC3 0xA9, counts
                // as 1: 0xC3 & 0xC0 is 0xC0 and is counted, 0xA9 & 0xC0 is 0x80 and is not. Using
                // json.size() would give 2 and disagree with the stored sum.
                if (used.integer (0) + 1 > allowance.maxRows || used.integer (1) + characters > allowance.maxCharacters)
                    return false;
                SqliteStatement (c, "INSERT INTO analytics (user_id, body, created) VALUES (?,?,?)").bind (1, userId).bind (2, json).bind (3, nowMs).run();
                return true; });
    }

    // Returns the number of rows removed over all the tables, cleared in one transaction.
    // Analytics have no expiry and go by age with their own limit; if analyticsBeforeMs is later
    // than the sinceMs given to addAnalytics(), rows that still count towards a user's allowance
    // disappear.
    int64_t SqliteStore::pruneExpired (int64_t nowMs, int64_t analyticsBeforeMs)
    {
        return write ([&] (SqliteConnection& c)
            {
                SqliteTransaction t (c);
                int64_t removed = 0;
                for (const char* sql : { "DELETE FROM nonces WHERE expires < ?", "DELETE FROM access_tokens WHERE expires < ?",
                         "DELETE FROM refresh_tokens WHERE expires < ?", "DELETE FROM web_sessions WHERE expires < ?",
                         "DELETE FROM reset_tokens WHERE expires < ?", "DELETE FROM social_logins WHERE expires < ?" })
                {
                    SqliteStatement (c, sql).bind (1, nowMs).run();
                    // changes() covers only the latest statement, so it is added up after each
                    // delete.
                    removed += c.changes();
                }
                SqliteStatement (c, "DELETE FROM analytics WHERE created < ?").bind (1, analyticsBeforeMs).run();
                removed += c.changes();
                t.commit();
                return removed; });
    }

    // A missing key gives an empty string, so the caller cannot tell it from a key stored with an
    // empty value.
    std::string SqliteStore::setting (const std::string& key)
    {
        return read ([&] (SqliteConnection& c)
            {
                SqliteStatement s (c, "SELECT value FROM settings WHERE key = ?");
                s.bind (1, key);
                return s.step() ? s.text (0) : std::string(); });
    }

    void SqliteStore::setSetting (const std::string& key, const std::string& value)
    {
        write ([&] (SqliteConnection& c)
            { SqliteStatement (c, "INSERT INTO settings (key, value) VALUES (?,?) ON CONFLICT (key) DO UPDATE SET value = excluded.value")
                  .bind (1, key)
                  .bind (2, value)
                  .run(); });
    }

} // namespace qsv
