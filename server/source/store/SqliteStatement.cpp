/*
 * Runs SQL on one SQLite connection, with prepared statements kept for reuse and failures of
 * opening, preparing, stepping and exec thrown as std::runtime_error. A SqliteStatement borrows
 * its compiled statement from the connection's cache, takes bound values, is stepped for rows and
 * hands the statement back reset. Since equal SQL text yields the same compiled statement, two
 * live SqliteStatement objects with the same text on one connection would disturb each other. The
 * connection must outlive its statements and transactions.
 */
#include "SqliteStatement.h"

namespace qsv
{

    SqliteConnection::SqliteConnection (const std::string& path)
    {
        // Each connection is used by one thread at a time (the store hands them out),
        // so SQLite's own per-connection mutex is not needed.
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        {
            // A failed open can still leave a handle, and the destructor does not run when the
            // constructor throws.
            sqlite3_close (db);
            throw std::runtime_error ("cannot open the database");
        }
        sqlite3_busy_timeout (db, 5000);
    }

    SqliteConnection::~SqliteConnection()
    {
        // sqlite3_close refuses to close while statements remain unfinalized.
        for (auto& [sql, statement] : statements)
            sqlite3_finalize (statement);
        sqlite3_close (db);
    }

    void SqliteConnection::exec (const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec (db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        {
            // Copied first, because the message belongs to SQLite and is freed before the throw.
            std::string text = error != nullptr ? error : "unknown";
            sqlite3_free (error);
            throw std::runtime_error ("SQL failed: " + text);
        }
    }

    sqlite3_stmt* SqliteConnection::prepared (const std::string& sql)
    {
        if (auto found = statements.find (sql); found != statements.end())
            return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3 (db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error (std::string ("SQL prepare failed: ") + sqlite3_errmsg (db));
        statements.emplace (sql, statement);
        return statement;
    }

    SqliteStatement::SqliteStatement (SqliteConnection& connection, const std::string& sql)
        : db (connection.handle()),
          statement (connection.prepared (sql))
    {
    }

    SqliteStatement::~SqliteStatement()
    {
        // A statement left on a row would keep its read lock open, and reset alone keeps the old
        // bindings.
        sqlite3_reset (statement);
        sqlite3_clear_bindings (statement);
    }

    SqliteStatement& SqliteStatement::bind (int index, const std::string& value)
    {
        // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite copy the
        // text, so a temporary string is fine.
        sqlite3_bind_text (statement, index, value.data(), (int) value.size(), SQLITE_TRANSIENT);
        return *this;
    }

    SqliteStatement& SqliteStatement::bind (int index, int64_t value)
    {
        sqlite3_bind_int64 (statement, index, value);
        return *this;
    }

    SqliteStatement& SqliteStatement::bind (int index, double value)
    {
        sqlite3_bind_double (statement, index, value);
        return *this;
    }

    bool SqliteStatement::step()
    {
        const int rc = sqlite3_step (statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error (std::string ("SQL step failed: ") + sqlite3_errmsg (db));
    }

    void SqliteStatement::run()
    {
        while (step())
        {
        }
    }

    std::string SqliteStatement::text (int column) const
    {
        // NULL reads as an empty string; the byte count keeps embedded zeros.
        const auto* p = sqlite3_column_text (statement, column);
        return p == nullptr ? std::string() : std::string ((const char*) p, (size_t) sqlite3_column_bytes (statement, column));
    }

    int64_t SqliteStatement::integer (int column) const
    {
        return sqlite3_column_int64 (statement, column);
    }

    double SqliteStatement::real (int column) const
    {
        return sqlite3_column_double (statement, column);
    }

    SqliteTransaction::SqliteTransaction (SqliteConnection& c)
        : connection (c)
    {
        // Takes the write lock at once, waiting up to the 5000 ms busy timeout, so a read followed
        // by a write cannot lose the lock race midway.
        connection.exec ("BEGIN IMMEDIATE");
    }

    SqliteTransaction::~SqliteTransaction()
    {
        if (! done)
        {
            char* error = nullptr;
            sqlite3_exec (connection.handle(), "ROLLBACK", nullptr, nullptr, &error);
            sqlite3_free (error);
        }
    }

    void SqliteTransaction::commit()
    {
        connection.exec ("COMMIT");
        // Reached only if COMMIT succeeded; otherwise the destructor rolls back.
        done = true;
    }

} // namespace qsv
