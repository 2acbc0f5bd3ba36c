#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qsv
{

    /** One prepared statement with positional binding. Every value that reaches SQL
        goes through bind(); no statement text is ever built from request data. */
    class SqliteStatement
    {
    public:
        SqliteStatement (sqlite3* db, const char* sql);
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

} // namespace qsv
