#include "SqliteStatement.h"

namespace qsv
{

    SqliteStatement::SqliteStatement (sqlite3* database, const char* sql)
        : db (database)
    {
        if (sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error (std::string ("SQL prepare failed: ") + sqlite3_errmsg (db));
    }

    SqliteStatement::~SqliteStatement()
    {
        sqlite3_finalize (statement);
    }

    SqliteStatement& SqliteStatement::bind (int index, const std::string& value)
    {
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

} // namespace qsv
