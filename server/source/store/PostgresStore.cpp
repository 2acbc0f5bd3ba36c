/*
 * Keeps accounts, tokens, purchases and the service's other records in PostgreSQL through libpq.
 * The store's methods hand a lambda to with(), which lends it a pooled connection and may run it a
 * second time when that connection breaks. Inside, run() sends one statement with its parameters
 * as text and returns a PostgresResult, or throws: ConnectionLost when the connection is gone,
 * std::runtime_error when the server refuses the statement. Work made of several writes opens a
 * Transaction first and ends with commit(); leaving earlier rolls it back. Threads share the pool
 * in idle under idleLock.
 */
#include "PostgresStore.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace qsv
{

    namespace
    {
        // Runs at every start, hence IF NOT EXISTS throughout. That also means an existing table
        // is left as it is: a column added here does not reach a database that already has the
        // table. The unique index on lower(email) is what createUser relies on to refuse a second
        // account. In favourites and cart the id is not the key but gives rows an order. No
        // foreign keys are declared, so deleting a user's rows takes a statement per table.
        const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL, password TEXT NOT NULL, role TEXT NOT NULL,
  subscription TEXT NOT NULL, points INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS users_email ON users (lower(email));
CREATE TABLE IF NOT EXISTS nonces (id TEXT PRIMARY KEY, user_id BIGINT NOT NULL, nonce TEXT NOT NULL, expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens (hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, expires BIGINT NOT NULL,
  access_hash TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS web_sessions (hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS reset_tokens (hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS social_logins (hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, confirmed INTEGER NOT NULL,
  expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS favourites (id BIGSERIAL, user_id BIGINT NOT NULL, loop_id TEXT NOT NULL, shift DOUBLE PRECISION NOT NULL,
  created BIGINT NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS drag_outs (id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL, loop_id TEXT NOT NULL,
  match_history_id TEXT NOT NULL, bpm INTEGER NOT NULL, shift INTEGER NOT NULL, created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS drag_outs_user ON drag_outs (user_id, created);
CREATE TABLE IF NOT EXISTS purchases (user_id BIGINT NOT NULL, loop_id TEXT NOT NULL, price INTEGER NOT NULL,
  created BIGINT NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS cart (id BIGSERIAL, user_id BIGINT NOT NULL, loop_id TEXT NOT NULL, PRIMARY KEY (user_id, loop_id));
CREATE TABLE IF NOT EXISTS match_history (id TEXT PRIMARY KEY, user_id BIGINT NOT NULL, created BIGINT NOT NULL,
  summary TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analytics (id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL, body TEXT NOT NULL,
  created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS nonces_expires ON nonces (expires);
CREATE INDEX IF NOT EXISTS access_tokens_expires ON access_tokens (expires);
CREATE INDEX IF NOT EXISTS refresh_tokens_expires ON refresh_tokens (expires);
CREATE INDEX IF NOT EXISTS web_sessions_expires ON web_sessions (expires);
CREATE INDEX IF NOT EXISTS reset_tokens_expires ON reset_tokens (expires);
CREATE INDEX IF NOT EXISTS social_logins_expires ON social_logins (expires);
CREATE INDEX IF NOT EXISTS access_tokens_user ON access_tokens (user_id);
CREATE INDEX IF NOT EXISTS refresh_tokens_user ON refresh_tokens (user_id);
CREATE INDEX IF NOT EXISTS web_sessions_user ON web_sessions (user_id);
CREATE INDEX IF NOT EXISTS reset_tokens_user ON reset_tokens (user_id);
CREATE INDEX IF NOT EXISTS analytics_user_created ON analytics (user_id, created);
CREATE INDEX IF NOT EXISTS analytics_created ON analytics (created);
)SQL";

        /** A parameter as libpq's text format has it. */
        struct Value
        {
            // Owns the characters, because run() gives libpq pointers into them while the
            // statement is sent.
            std::string text;
            // The constructors are implicit so that a call can list mixed types, as in { id,
            // userId, nonce, expiresMs }.
            Value (const std::string& s)
                : text (s)
            {
            }
            Value (const char* s)
                : text (s)
            {
            }
            Value (int64_t v)
                : text (std::to_string (v))
            {
            }
            Value (int v)
                : text (std::to_string (v))
            {
            }
            Value (double v)
            {
                // A sign, 17 digits, a point and an exponent such as e-308 come to 24 characters,
                // so 32 leaves room for the terminator.
                char buffer[32];
                // Seventeen significant digits bring a finite double back unchanged: 0.1 is sent
                // as 0.10000000000000001.
                std::snprintf (buffer, sizeof (buffer), "%.17g", v);
                text = buffer;
            }
        };
    } // namespace

    /** A result of one statement. */
    class PostgresResult
    {
    public:
        // Takes ownership of r. It may be null when libpq runs out of memory; PQresultStatus reads
        // null as a fatal error, so ok() is then false.
        explicit PostgresResult (PGresult* r)
            : result (r)
        {
        }
        ~PostgresResult() { PQclear (result); }
        // The source keeps null, on which PQclear does nothing, so the result is freed once.
        PostgresResult (PostgresResult&& other) noexcept
            : result (std::exchange (other.result, nullptr))
        {
        }
        PostgresResult (const PostgresResult&) = delete;
        PostgresResult& operator= (const PostgresResult&) = delete;

        // COMMAND_OK answers a statement that returns no rows, TUPLES_OK a SELECT or a RETURNING
        // clause, even one that yields zero rows.
        bool ok() const { return PQresultStatus (result) == PGRES_COMMAND_OK || PQresultStatus (result) == PGRES_TUPLES_OK; }
        int rows() const { return PQntuples (result); }
        // The row must be below rows(), so callers test that first. An SQL NULL comes back as an
        // empty string.
        std::string text (int row, int column) const { return std::string (PQgetvalue (result, row, column), (size_t) PQgetlength (result, row, column)); }
        // Results arrive as text and are parsed here. An SQL NULL reads as empty text, on which
        // std::stoll throws, so queries read this way must not yield one.
        int64_t integer (int row, int column) const { return std::stoll (PQgetvalue (result, row, column)); }
        double real (int row, int column) const { return std::stod (PQgetvalue (result, row, column)); }
        int64_t affected() const
        {
            // The count comes as text, "1" after an UPDATE of one row, and is empty for statements
            // that count nothing, such as BEGIN; std::stoll would throw on that.
            const char* n = PQcmdTuples (result);
            return *n == '\0' ? 0 : std::stoll (n);
        }
        /** The error's SQLSTATE, or empty (libpq's own errors have none). */
        std::string state() const
        {
            // Null when the error carries no such field, and a std::string must not be built from
            // null.
            const char* s = PQresultErrorField (result, PG_DIAG_SQLSTATE);
            return s != nullptr ? s : "";
        }

    private:
        PGresult* result;
    };

    /** The connection broke under a statement (the server restarted, or went away). */
    struct ConnectionLost : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** One connection, used by one thread at a time (the store hands them out). Every
        value reaches SQL as a parameter; no statement text is built from request data.

        It keeps what a piece of work has sent so far, so that the store can tell, when the
        connection breaks, whether the work could have changed anything: a read cannot, nor
        can a transaction whose COMMIT was never sent (the server rolls it back); a write
        outside a transaction, or a COMMIT, may have been applied before the break. */
    class PostgresConnection
    {
    public:
        // Blocks until the connection stands or has failed, and throws StoreUnavailable in the
        // second case, so an object that exists has been connected.
        explicit PostgresConnection (const std::string& connectionString)
            : connection (PQconnectdb (connectionString.c_str()))
        {
            if (PQstatus (connection) != CONNECTION_OK)
            {
                // The message names the server, never the password of the connection string.
                std::string message = PQerrorMessage (connection);
                // Needed after a failed connect too, and the destructor does not run when a
                // constructor throws. It frees the message's storage, which is why the text was
                // copied first.
                PQfinish (connection);
                throw StoreUnavailable ("cannot connect to the PostgreSQL database: " + message);
            }
            // Silences the notices that CREATE ... IF NOT EXISTS raises for objects already there.
            run ("SET client_min_messages = warning");
        }
        ~PostgresConnection() { PQfinish (connection); }
        PostgresConnection (const PostgresConnection&) = delete;
        PostgresConnection& operator= (const PostgresConnection&) = delete;

        // The flag covers losses that fail() recognises by SQLSTATE while libpq's own status may
        // still read OK.
        bool healthy() const { return ! broken && PQstatus (connection) == CONNECTION_OK; }

        /** True when the server has closed this idle connection, or said anything on it:
            nothing is owed to an idle connection, so whatever arrived is the server's
            farewell (a restart, an administrator's termination). Seen without sending. */
        bool closedByServer()
        {
            // A timeout of 0 asks for the state at this moment, without waiting.
            pollfd p { PQsocket (connection), POLLIN, 0 };
            // Zero means nothing has arrived, the one answer that keeps the connection. An error
            // of poll itself counts as closed as well, which costs no more than a new connection.
            if (p.fd < 0 || ::poll (&p, 1, 0) != 0)
                return true;
            return false;
        }

        // Called by with() before each attempt. Without it, a write by earlier work on this pooled
        // connection would rule out a retry of the present work.
        void beginWork()
        {
            mayHaveApplied = false;
            inTransaction = false;
        }
        bool workMayHaveApplied() const { return mayHaveApplied; }

        // Sends one statement, with values bound to $1, $2 and so on in order, and waits for the
        // result. A failed result leaves through fail() as an exception, so callers read what they
        // get without testing ok().
        PostgresResult run (const std::string& sql, std::initializer_list<Value> values = {})
        {
            // Statements are told apart by their exact text, so SQL passed here must start in
            // capitals with no space before it. A read that goes unrecognised merely loses its
            // retry; a COMMIT that did would let work already applied run again.
            const bool commit = sql == "COMMIT";
            const bool read = sql.rfind ("SELECT", 0) == 0 || sql == "BEGIN" || sql == "ROLLBACK" || sql.rfind ("SET ", 0) == 0;
            // Set before sending, because a connection that breaks while the answer is awaited
            // leaves open whether the server applied the statement. An INSERT after BEGIN does not
            // set it; the COMMIT that follows does.
            if (commit || (! read && ! inTransaction))
                mayHaveApplied = true;
            // The pointers lead into the strings held by values, which live until the caller's
            // whole expression ends.
            std::vector<const char*> parameters;
            for (const auto& v : values)
                parameters.push_back (v.text.c_str());
            // With no types given, the server infers each parameter's type from its place in the
            // statement. Null lengths and formats mean zero-terminated text, and the final 0 asks
            // for text results, which PostgresResult parses.
            PostgresResult r (PQexecParams (connection, sql.c_str(), (int) parameters.size(), nullptr, parameters.data(), nullptr, nullptr, 0));
            // A BEGIN that failed opened nothing, so the writes after it would count as standing
            // alone.
            if (sql == "BEGIN")
                inTransaction = r.ok();
            else if (commit || sql == "ROLLBACK")
                inTransaction = false;
            // Comes after the flags are updated, so that they are right even when this throws.
            if (! r.ok())
                fail (r);
            return r;
        }

        /** Several statements without parameters (the schema). */
        void script (const char* sql)
        {
            // A script is taken for a write as a whole; its text is not examined.
            mayHaveApplied = true;
            // PQexec accepts several statements in one string and runs them as a single
            // transaction, so a schema that fails halfway leaves none of its new tables behind.
            PostgresResult r (PQexec (connection, sql));
            if (! r.ok())
                fail (r);
        }

    private:
        // Separates a lost connection, which with() may answer with a retry, from a statement the
        // server refused, which goes on to the caller of the store.
        [[noreturn]] void fail (const PostgresResult& r)
        {
            const std::string state = r.state();
            // Class 08: connection exceptions; 57P01-57P03: the server shuts down, crashed
            // or is still starting.
            if (PQstatus (connection) != CONNECTION_OK || state.rfind ("08", 0) == 0 || state.rfind ("57P", 0) == 0)
            {
                // Nothing sets this back: from here on healthy() is false and the connection is
                // not pooled again.
                broken = true;
                throw ConnectionLost (std::string ("the PostgreSQL connection was lost: ") + PQerrorMessage (connection));
            }
            throw std::runtime_error (std::string ("SQL failed: ") + PQerrorMessage (connection));
        }

        PGconn* connection;
        bool broken = false;
        // True from a successful BEGIN to the next COMMIT or ROLLBACK.
        bool inTransaction = false;
        // Whether the current work may have changed the database; with() reads it to decide on a
        // retry.
        bool mayHaveApplied = false;
    };

    namespace
    {
        /** BEGIN, and ROLLBACK unless commit() was called. */
        class Transaction
        {
        public:
            explicit Transaction (PostgresConnection& c)
                : connection (c)
            {
                // If this throws, the object was not completed, so its destructor does not run and
                // sends no ROLLBACK.
                connection.run ("BEGIN");
            }
            ~Transaction()
            {
                // A lost connection needs no ROLLBACK, since the server drops the open transaction
                // with it.
                if (! done && connection.healthy())
                {
                    // This may run while an exception from the work is being passed on, and a
                    // second one escaping a destructor would end the program. If the connection
                    // breaks here, fail() has already marked it.
                    try
                    {
                        connection.run ("ROLLBACK");
                    }
                    catch (...)
                    {
                    }
                }
            }
            void commit()
            {
                connection.run ("COMMIT");
                // Set after COMMIT has succeeded. If COMMIT throws on a connection that is still
                // healthy, the destructor sends a ROLLBACK.
                done = true;
            }

        private:
            PostgresConnection& connection;
            bool done = false;
        };

        // Reads row 0, so the caller checks rows() first. The column numbers follow the SELECT
        // lists of userByEmail and userById; all three must change together.
        UserRecord readUser (const PostgresResult& r)
        {
            UserRecord u;
            u.id = r.integer (0, 0);
            u.email = r.text (0, 1);
            u.password = r.text (0, 2);
            u.role = r.text (0, 3);
            u.subscription = r.text (0, 4);
            u.points = (int) r.integer (0, 5);
            return u;
        }
    } // namespace

    // Connects and sets up the tables at once, so an unreachable server shows here as
    // StoreUnavailable rather than at the first request.
    PostgresStore::PostgresStore (const std::string& c)
        : connectionString (c)
    {
        auto first = std::make_unique<PostgresConnection> (connectionString);
        // Several processes may start at once against an empty database: one of them
        // makes the tables while the others wait.
        first->run ("SELECT pg_advisory_lock(7350213)");
        // The advisory lock belongs to the session, not to a transaction, so it outlasts the
        // script and is released explicitly on both ways out. Lock and unlock must name the same
        // number.
        try
        {
            first->script (schema);
        }
        catch (...)
        {
            first->run ("SELECT pg_advisory_unlock(7350213)");
            throw;
        }
        first->run ("SELECT pg_advisory_unlock(7350213)");
        // Taken without idleLock: no other thread can be using the store while it is being
        // constructed.
        idle.push_back (std::move (first));
    }

    // Defined here, where PostgresConnection is a complete type, because destroying the pool
    // deletes the connections in it.
    PostgresStore::~PostgresStore() = default;

    // Runs work on a pooled connection and returns what it returns. Since work may run twice, it
    // must build its result afresh each time and keep its effects in the database. It should not
    // call other methods of the store: those would take a second connection, outside this one's
    // transaction. The return type is deduced, so this definition must stand above its first use.
    template <typename Work>
    auto PostgresStore::with (Work&& work)
    {
        // A connection found broken is replaced, and the work tried once more on the new
        // one, when the broken one cannot have applied any of it; otherwise the caller
        // learns that the database is unavailable (503), never that the request failed.
        for (int attempt = 0;; ++attempt)
        {
            std::unique_ptr<PostgresConnection> connection;
            {
                // Held for taking from the pool alone. Connecting can be slow and happens after
                // the release, so other threads are not held up by it.
                std::lock_guard<std::mutex> g (idleLock);
                if (! idle.empty())
                {
                    connection = std::move (idle.back());
                    idle.pop_back();
                }
            }
            // After the server restarts every pooled connection is dead; each is seen to
            // be so before a statement is sent on it.
            if (connection == nullptr || ! connection->healthy() || connection->closedByServer())
                connection = std::make_unique<PostgresConnection> (connectionString);
            // Runs on each way out of this pass: a return, an exception, or the step to a retry.
            // By then work has ended and its Transaction, if it had one, has been closed, so the
            // next user does not inherit it.
            struct GiveBack
            {
                PostgresStore& store;
                // A reference, so that the connection can be moved into the pool; one that is not
                // moved is closed when the local variable goes.
                std::unique_ptr<PostgresConnection>& connection;
                ~GiveBack()
                {
                    // A broken connection is dropped; the next call opens a new one.
                    std::lock_guard<std::mutex> g (store.idleLock);
                    // Caps the idle connections at 16, not those in use: with 20 calls at once, 20
                    // connections are open, and up to four are closed as the calls end.
                    if (connection->healthy() && store.idle.size() < 16)
                        store.idle.push_back (std::move (connection));
                }
            } giveBack { *this, connection };
            connection->beginWork();
            try
            {
                return work (*connection);
            }
            catch (const ConnectionLost& lost)
            {
                // A SELECT that loses its connection on the first pass goes round again on
                // another; a lone INSERT does not, since the row may already be stored and would
                // be written twice. Other exceptions are not caught here and leave at once.
                if (attempt > 0 || connection->workMayHaveApplied())
                    throw StoreUnavailable (lost.what());
            }
        }
    }

    std::optional<int64_t> PostgresStore::createUser (const UserRecord& user)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<int64_t>
            {
                // The unique index makes the check and the insert one step. Of two simultaneous
                // sign-ups whose emails differ in case alone, one gets the new id and the other no
                // row, hence nullopt.
                const auto r = c.run ("INSERT INTO users (email, password, role, subscription, points) VALUES ($1,$2,$3,$4,$5) "
                                      "ON CONFLICT DO NOTHING RETURNING id",
                    { user.email, user.password, user.role, user.subscription, user.points });
                if (r.rows() == 0)
                    return std::nullopt;
                return r.integer (0, 0); });
    }

    std::optional<UserRecord> PostgresStore::userByEmail (const std::string& email)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<UserRecord>
            {
                // Compares by the same lower(email) the unique index is built on, so at most one
                // row matches and the index can serve the lookup.
                const auto r = c.run ("SELECT id, email, password, role, subscription, points FROM users WHERE lower(email) = lower($1)", { email });
                if (r.rows() == 0)
                    return std::nullopt;
                return readUser (r); });
    }

    std::optional<UserRecord> PostgresStore::userById (int64_t id)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<UserRecord>
            {
                const auto r = c.run ("SELECT id, email, password, role, subscription, points FROM users WHERE id = $1", { id });
                if (r.rows() == 0)
                    return std::nullopt;
                return readUser (r); });
    }

    // True when the row was changed; false, with the points untouched, when the user is unknown or
    // no longer has the subscription in from. If two calls move the same user from one plan to
    // another at once, the second waits, finds from outdated and adds no points.
    bool PostgresStore::changeSubscription (int64_t userId, const std::string& from, const std::string& to, int addedPoints)
    {
        // One statement that reads and writes the row under its row lock.
        return with ([&] (PostgresConnection& c)
            { return c.run ("UPDATE users SET subscription = $1, points = points + $2 WHERE id = $3 AND subscription = $4", { to, addedPoints, userId, from })
                         .affected()
                  == 1; });
    }

    namespace
    {
        // Works on the caller's connection, so the deletions join its open transaction. Social
        // logins still unconfirmed are left alone; they carry user id 0 until confirmSocialLogin
        // sets one.
        void deleteSessionsOf (PostgresConnection& c, int64_t userId)
        {
            for (const char* sql : { "DELETE FROM access_tokens WHERE user_id = $1", "DELETE FROM refresh_tokens WHERE user_id = $1",
                     "DELETE FROM web_sessions WHERE user_id = $1", "DELETE FROM social_logins WHERE user_id = $1 AND confirmed = 1" })
                c.run (sql, { userId });
        }
    } // namespace

    void PostgresStore::setPassword (int64_t userId, const std::string& password)
    {
        with ([&] (PostgresConnection& c)
            {
                // Password and sessions change together: if a later statement fails, the old
                // password stays in force along with them.
                Transaction t (c);
                c.run ("UPDATE users SET password = $1 WHERE id = $2", { password, userId });
                deleteSessionsOf (c, userId);
                // A reset token issued earlier could otherwise still be used to replace the
                // password just set.
                c.run ("DELETE FROM reset_tokens WHERE user_id = $1", { userId });
                t.commit(); });
    }

    // Unlike setPassword, this leaves the password and the user's reset tokens as they are.
    void PostgresStore::revokeSessions (int64_t userId)
    {
        with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                deleteSessionsOf (c, userId);
                t.commit(); });
    }

    int PostgresStore::countUsers()
    {
        return with ([&] (PostgresConnection& c)
            { return (int) c.run ("SELECT COUNT(*) FROM users").integer (0, 0); });
    }

    void PostgresStore::putNonce (const std::string& id, int64_t userId, const std::string& nonce, int64_t expiresMs)
    {
        with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                // Clears old rows along the way, measured from the new nonce's expiry rather than
                // from the clock: with expiresMs at 10,000,000, rows that expired before 6,400,000
                // go.
                c.run ("DELETE FROM nonces WHERE expires < $1", { expiresMs - 3600 * 1000 });
                c.run ("INSERT INTO nonces (id, user_id, nonce, expires) VALUES ($1,$2,$3,$4)", { id, userId, nonce, expiresMs });
                t.commit(); });
    }

    std::optional<std::pair<int64_t, std::string>> PostgresStore::takeNonce (const std::string& id, int64_t nowMs)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<std::pair<int64_t, std::string>>
            {
                // Reading and deleting in one statement makes a nonce good for one use: of two
                // simultaneous calls, one gets the row and the other none. An expired nonce is
                // deleted as well, then refused.
                const auto r = c.run ("DELETE FROM nonces WHERE id = $1 RETURNING user_id, nonce, expires", { id });
                if (r.rows() == 0 || r.integer (0, 2) < nowMs)
                    return std::nullopt;
                return std::make_pair (r.integer (0, 0), r.text (0, 1)); });
    }

    // Leaves the row in place, for tokens presented again and again. A token still counts in its
    // expiry millisecond, and pruneExpired keeps to the same bound.
    std::optional<int64_t> PostgresStore::userForHash (const char* table, const std::string& hash, int64_t nowMs)
    {
        // The table name comes from this file only, never from a request.
        return with ([&] (PostgresConnection& c) -> std::optional<int64_t>
            {
                // A table name cannot be a bound parameter, so it is joined into the text.
                const auto r = c.run (std::string ("SELECT user_id FROM ") + table + " WHERE hash = $1 AND expires >= $2", { hash, nowMs });
                if (r.rows() == 0)
                    return std::nullopt;
                return r.integer (0, 0); });
    }

    // The one-use counterpart of userForHash: the row goes even if it has expired, and a second
    // call with the same hash finds nothing.
    std::optional<int64_t> PostgresStore::takeHash (const char* table, const std::string& hash, int64_t nowMs)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<int64_t>
            {
                const auto r = c.run (std::string ("DELETE FROM ") + table + " WHERE hash = $1 RETURNING user_id, expires", { hash });
                if (r.rows() == 0 || r.integer (0, 1) < nowMs)
                    return std::nullopt;
                return r.integer (0, 0); });
    }

    // The refresh row carries the access token's hash, by which takeRefreshToken later finds its
    // partner. One transaction holds both inserts, so neither token is stored without the other.
    void PostgresStore::putTokenPair (const std::string& accessHash, int64_t accessExpiresMs, const std::string& refreshHash, int64_t refreshExpiresMs,
        int64_t userId)
    {
        with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                c.run ("INSERT INTO access_tokens (hash, user_id, expires) VALUES ($1,$2,$3)", { accessHash, userId, accessExpiresMs });
                c.run ("INSERT INTO refresh_tokens (hash, user_id, expires, access_hash) VALUES ($1,$2,$3,$4)", { refreshHash, userId, refreshExpiresMs, accessHash });
                t.commit(); });
    }

    std::optional<int64_t> PostgresStore::userForAccessToken (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("access_tokens", hash, nowMs);
    }

    std::optional<int64_t> PostgresStore::takeRefreshToken (const std::string& hash, int64_t nowMs)
    {
        // Spent whether or not it is still valid, with the access token issued with it.
        return with ([&] (PostgresConnection& c) -> std::optional<int64_t>
            {
                Transaction t (c);
                const auto r = c.run ("DELETE FROM refresh_tokens WHERE hash = $1 RETURNING user_id, expires, access_hash", { hash });
                if (r.rows() == 0)
                    return std::nullopt;
                // The access token may be gone already, through pruneExpired for instance;
                // deleting no row is not an error.
                c.run ("DELETE FROM access_tokens WHERE hash = $1", { r.text (0, 2) });
                // Comes before the expiry check on purpose: returning first would roll back and
                // leave the expired pair in the tables.
                t.commit();
                if (r.integer (0, 1) < nowMs)
                    return std::nullopt;
                return r.integer (0, 0); });
    }

    // Starts a login as unconfirmed, under user id 0. False when the hash is already taken, and
    // the row there is not touched.
    bool PostgresStore::putSocialLogin (const std::string& hash, int64_t expiresMs)
    {
        return with ([&] (PostgresConnection& c)
            { return c.run ("INSERT INTO social_logins (hash, user_id, confirmed, expires) VALUES ($1,0,0,$2) ON CONFLICT DO NOTHING", { hash, expiresMs })
                         .affected()
                  == 1; });
    }

    std::optional<SocialLoginRecord> PostgresStore::socialLogin (const std::string& hash, int64_t nowMs)
    {
        return with ([&] (PostgresConnection& c) -> std::optional<SocialLoginRecord>
            {
                const auto r = c.run ("SELECT confirmed, user_id, expires FROM social_logins WHERE hash = $1", { hash });
                if (r.rows() == 0 || r.integer (0, 2) < nowMs)
                    return std::nullopt;
                // Filled by position: confirmed, user, expiry. The user id means something once
                // confirmed is true; before that it is 0.
                return SocialLoginRecord { r.integer (0, 0) != 0, r.integer (0, 1), r.integer (0, 2) }; });
    }

    // The conditions are tested under the row's lock, so a login is confirmed once. A second call,
    // even for another user, finds confirmed at 1, changes nothing and returns false, as do an
    // expired and an unknown hash.
    bool PostgresStore::confirmSocialLogin (const std::string& hash, int64_t userId, int64_t nowMs)
    {
        return with ([&] (PostgresConnection& c)
            { return c.run ("UPDATE social_logins SET confirmed = 1, user_id = $1 WHERE hash = $2 AND confirmed = 0 AND expires >= $3", { userId, hash, nowMs })
                         .affected()
                  == 1; });
    }

    void PostgresStore::deleteSocialLogin (const std::string& hash)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("DELETE FROM social_logins WHERE hash = $1", { hash }); });
    }

    // A plain insert: a hash that is already there violates the primary key and surfaces as
    // std::runtime_error.
    void PostgresStore::putWebSession (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO web_sessions (hash, user_id, expires) VALUES ($1,$2,$3)", { hash, userId, expiresMs }); });
    }

    std::optional<int64_t> PostgresStore::userForWebSession (const std::string& hash, int64_t nowMs)
    {
        return userForHash ("web_sessions", hash, nowMs);
    }

    void PostgresStore::deleteWebSession (const std::string& hash)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("DELETE FROM web_sessions WHERE hash = $1", { hash }); });
    }

    // A user may have several reset tokens at once; setPassword clears them together.
    void PostgresStore::putResetToken (const std::string& hash, int64_t userId, int64_t expiresMs)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO reset_tokens (hash, user_id, expires) VALUES ($1,$2,$3)", { hash, userId, expiresMs }); });
    }

    std::optional<int64_t> PostgresStore::takeResetToken (const std::string& hash, int64_t nowMs)
    {
        return takeHash ("reset_tokens", hash, nowMs);
    }

    void PostgresStore::setFavourite (int64_t userId, const FavouriteRecord& f)
    {
        // Setting a favourite again changes its shift alone. Its created time and id stay, so it
        // keeps its place in favourites().
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO favourites (user_id, loop_id, shift, created) VALUES ($1,$2,$3,$4) "
                     "ON CONFLICT (user_id, loop_id) DO UPDATE SET shift = EXCLUDED.shift",
                  { userId, f.loopId, f.shift, f.createdMs }); });
    }

    // False when there was nothing to remove. The primary key allows one row per user and loop, so
    // the count is 0 or 1.
    bool PostgresStore::removeFavourite (int64_t userId, const std::string& loopId)
    {
        return with ([&] (PostgresConnection& c)
            { return c.run ("DELETE FROM favourites WHERE user_id = $1 AND loop_id = $2", { userId, loopId }).affected() == 1; });
    }

    std::vector<FavouriteRecord> PostgresStore::favourites (int64_t userId)
    {
        return with ([&] (PostgresConnection& c)
            {
                // Newest first, with id settling the order of rows created in the same
                // millisecond.
                const auto r = c.run ("SELECT loop_id, shift, created FROM favourites WHERE user_id = $1 ORDER BY created DESC, id DESC", { userId });
                std::vector<FavouriteRecord> out;
                for (int i = 0; i < r.rows(); ++i)
                    out.push_back ({ r.text (i, 0), r.real (i, 1), r.integer (i, 2) });
                return out; });
    }

    // The table has no key on user and loop, so dragging the same loop out again adds another row.
    void PostgresStore::addDragOut (int64_t userId, const DragOutRecord& d)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO drag_outs (user_id, loop_id, match_history_id, bpm, shift, created) VALUES ($1,$2,$3,$4,$5,$6)",
                  { userId, d.loopId, d.matchHistoryId, d.bpm, d.shift, d.createdMs }); });
    }

    std::vector<DragOutRecord> PostgresStore::dragOuts (int64_t userId, const std::string& matchHistoryId)
    {
        return with ([&] (PostgresConnection& c)
            {
                const auto r = c.run ("SELECT loop_id, match_history_id, bpm, shift, created FROM drag_outs WHERE user_id = $1 "
                                      "AND ($2 = '' OR match_history_id = $2) ORDER BY created DESC, id DESC",
                    { userId, matchHistoryId });
                std::vector<DragOutRecord> out;
                // The record is filled by position, so the SELECT list, these column numbers and
                // the field order of DragOutRecord have to agree.
                for (int i = 0; i < r.rows(); ++i)
                    out.push_back ({ r.text (i, 0), r.text (i, 1), (int) r.integer (i, 2), (int) r.integer (i, 3), r.integer (i, 4) });
                return out; });
    }

    // Charges the points and records the ownership in one transaction. The early returns leave
    // before commit(), so they roll back and free the row lock with nothing changed.
    PurchaseOutcome PostgresStore::purchase (int64_t userId, const std::string& loopId, int price, int64_t nowMs)
    {
        return with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                // The account's row is locked first: a purchase or a change of points from
                // another process waits until this one is done, and then sees it.
                const auto points = c.run ("SELECT points FROM users WHERE id = $1 FOR UPDATE", { userId });
                if (points.rows() == 0)
                    return PurchaseOutcome::noSuchUser;
                // Asked after the lock is held, so a repeated request that had to wait sees the
                // first one's purchase and is not charged again. It also precedes the points
                // check: an owner with too few points hears alreadyOwned.
                if (c.run ("SELECT 1 FROM purchases WHERE user_id = $1 AND loop_id = $2", { userId, loopId }).rows() > 0)
                    return PurchaseOutcome::alreadyOwned;
                // Having exactly the price is enough: 50 points buy a loop at 50 and leave 0.
                if (points.integer (0, 0) < price)
                    return PurchaseOutcome::notEnoughPoints;
                c.run ("UPDATE users SET points = points - $1 WHERE id = $2", { price, userId });
                c.run ("INSERT INTO purchases (user_id, loop_id, price, created) VALUES ($1,$2,$3,$4)", { userId, loopId, price, nowMs });
                // Deletes nothing when the loop was bought without going through the cart.
                c.run ("DELETE FROM cart WHERE user_id = $1 AND loop_id = $2", { userId, loopId });
                t.commit();
                return PurchaseOutcome::bought; });
    }

    std::set<std::string> PostgresStore::ownedLoops (int64_t userId)
    {
        return with ([&] (PostgresConnection& c)
            {
                const auto r = c.run ("SELECT loop_id FROM purchases WHERE user_id = $1", { userId });
                std::set<std::string> out;
                for (int i = 0; i < r.rows(); ++i)
                    out.insert (r.text (i, 0));
                return out; });
    }

    void PostgresStore::addCartItem (int64_t userId, const std::string& loopId)
    {
        // A loop added twice stays one row with its first id, so it keeps its place in the cart.
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO cart (user_id, loop_id) VALUES ($1,$2) ON CONFLICT DO NOTHING", { userId, loopId }); });
    }

    void PostgresStore::removeCartItem (int64_t userId, const std::string& loopId)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("DELETE FROM cart WHERE user_id = $1 AND loop_id = $2", { userId, loopId }); });
    }

    std::vector<std::string> PostgresStore::cartItems (int64_t userId)
    {
        return with ([&] (PostgresConnection& c)
            {
                // Ids are handed out in rising order, so items appear in the order they were
                // added.
                const auto r = c.run ("SELECT loop_id FROM cart WHERE user_id = $1 ORDER BY id", { userId });
                std::vector<std::string> out;
                for (int i = 0; i < r.rows(); ++i)
                    out.push_back (r.text (i, 0));
                return out; });
    }

    void PostgresStore::putMatchHistory (const std::string& id, int64_t userId, int64_t nowMs, const std::string& summary)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO match_history (id, user_id, created, summary) VALUES ($1,$2,$3,$4)", { id, userId, nowMs, summary }); });
    }

    // The owner is part of the question: another user's id gives false, just like an unknown one.
    bool PostgresStore::matchHistoryExists (const std::string& id, int64_t userId)
    {
        return with ([&] (PostgresConnection& c)
            { return c.run ("SELECT 1 FROM match_history WHERE id = $1 AND user_id = $2", { id, userId }).rows() > 0; });
    }

    // Stores the body when the user's rows since allowance.sinceMs, with this one added, stay
    // within both limits; otherwise returns false and stores nothing.
    bool PostgresStore::addAnalytics (int64_t userId, const std::string& json, int64_t nowMs, const AnalyticsAllowance& allowance)
    {
        return with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                // The account's row lock keeps other processes' analytics out between the sum and the insert.
                c.run ("SELECT 1 FROM users WHERE id = $1 FOR UPDATE", { userId });
                // A sum over no rows is NULL, which integer() could not parse; COALESCE makes it
                // 0.
                const auto used = c.run ("SELECT COUNT(*), COALESCE(SUM(LENGTH(body)), 0) FROM analytics WHERE user_id = $1 AND created >= $2",
                    { userId, allowance.sinceMs });
                // LENGTH counts characters while json holds bytes, so UTF-8 continuation bytes are
                // left out. For a letter stored as 0xC3 0xA9, the second byte masked with 0xC0
                // gives 0x80 and is skipped, which makes one character.
                const int64_t characters = std::count_if (json.begin(), json.end(), [] (char ch)
                    { return ((unsigned char) ch & 0xC0) != 0x80; });
                // The new row counts towards both limits: with maxRows at 100, the hundredth row
                // is stored and the next refused.
                if (used.integer (0, 0) + 1 > allowance.maxRows || used.integer (0, 1) + characters > allowance.maxCharacters)
                    return false;
                c.run ("INSERT INTO analytics (user_id, body, created) VALUES ($1,$2,$3)", { userId, json, nowMs });
                t.commit();
                return true; });
    }

    int64_t PostgresStore::pruneExpired (int64_t nowMs, int64_t analyticsBeforeMs)
    {
        return with ([&] (PostgresConnection& c)
            {
                Transaction t (c);
                // Declared inside the work, so that a second run after a broken connection counts
                // from zero again.
                int64_t removed = 0;
                // A row that expires at nowMs itself stays, since the lookups still accept it in
                // that millisecond.
                for (const char* sql : { "DELETE FROM nonces WHERE expires < $1", "DELETE FROM access_tokens WHERE expires < $1",
                         "DELETE FROM refresh_tokens WHERE expires < $1", "DELETE FROM web_sessions WHERE expires < $1",
                         "DELETE FROM reset_tokens WHERE expires < $1", "DELETE FROM social_logins WHERE expires < $1" })
                    removed += c.run (sql, { nowMs }).affected();
                // Analytics rows have no expiry, so they go by their creation time against a
                // cutoff of their own.
                removed += c.run ("DELETE FROM analytics WHERE created < $1", { analyticsBeforeMs }).affected();
                t.commit();
                return removed; });
    }

    // A key that was never set reads as an empty string, the same as one set to empty.
    std::string PostgresStore::setting (const std::string& key)
    {
        return with ([&] (PostgresConnection& c)
            {
                const auto r = c.run ("SELECT value FROM settings WHERE key = $1", { key });
                return r.rows() > 0 ? r.text (0, 0) : std::string(); });
    }

    // Inserting or overwriting in one statement lets two processes set the same new key at once
    // without either failing on the primary key; the later value stays.
    void PostgresStore::setSetting (const std::string& key, const std::string& value)
    {
        with ([&] (PostgresConnection& c)
            { c.run ("INSERT INTO settings (key, value) VALUES ($1,$2) ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value", { key, value }); });
    }

} // namespace qsv
