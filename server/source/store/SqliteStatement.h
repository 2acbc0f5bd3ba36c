#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace qsv
{

    /** One SQLite connection and the statements prepared on it, kept for reuse: the
        same few statements run thousands of times a second. Used by one thread at
        a time. */
    class SqliteConnection
    {
    public:
        /** Opens the file (which must exist); throws std::runtime_error when it cannot. */
        explicit SqliteConnection (const std::string& path);
        ~SqliteConnection();
        SqliteConnection (const SqliteConnection&) = delete;
        SqliteConnection& operator= (const SqliteConnection&) = delete;

        void exec (const char* sql);
        sqlite3* handle() const { return db; }
        int changes() const { return sqlite3_changes (db); }
        int64_t lastInsertId() const { return sqlite3_last_insert_rowid (db); }

        /** The prepared statement for this text, made on first use. */
        sqlite3_stmt* prepared (const std::string& sql);

    private:
        sqlite3* db = nullptr;
        std::map<std::string, sqlite3_stmt*> statements;
    };

    /** One use of a prepared statement with positional binding. Every value that
        reaches SQL goes through bind(); no statement text is ever built from request
        data. The statement is reset for its next use when this goes. */
    class SqliteStatement
    {
    public:
        SqliteStatement (SqliteConnection& connection, const std::string& sql);
        ~SqliteStatement();
        SqliteStatement (const SqliteStatement&) = delete;
        SqliteStatement& operator= (const SqliteStatement&) = delete;

        SqliteStatement& bind (int index, const std::string& value);
        SqliteStatement& bind (int index, int64_t value);
        SqliteStatement& bind (int index, int value) { return bind (index, (int64_t) value); }
        SqliteStatement& bind (int index, double value);

        /** True while a row is available. */
        bool step();
        /** Runs a statement that returns no rows. */
        void run();

        std::string text (int column) const;
        int64_t integer (int column) const;
        double real (int column) const;

    private:
        sqlite3* db;
        sqlite3_stmt* statement = nullptr;
    };

    /** A transaction on a connection: BEGIN IMMEDIATE (the write lock at once, so
        that what it reads cannot change before it writes), COMMIT by commit(), and
        ROLLBACK when it goes without. */
    class SqliteTransaction
    {
    public:
        explicit SqliteTransaction (SqliteConnection& connection);
        ~SqliteTransaction();
        SqliteTransaction (const SqliteTransaction&) = delete;
        SqliteTransaction& operator= (const SqliteTransaction&) = delete;
        void commit();

    private:
        SqliteConnection& connection;
        bool done = false;
    };

} // namespace qsv
