/*
 * Chooses the store by the form of the database text and refuses text that is neither empty nor a
 * PostgreSQL URL.
 */
#include "OpenStore.h"

#include "PostgresStore.h"
#include "SqliteStore.h"

namespace qsv
{

    bool validDatabase (const std::string& database)
    {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test, and it is case-sensitive.
        return database.empty() || database.rfind ("postgresql://", 0) == 0 || database.rfind ("postgres://", 0) == 0;
    }

    std::unique_ptr<ServiceStore> openStore (const std::string& database, const std::string& dataFolder)
    {
        if (database.empty())
            return std::make_unique<SqliteStore> (dataFolder + "/quillora.db");
        if (! validDatabase (database))
            throw std::runtime_error ("--database takes a postgresql:// URL");
        return std::make_unique<PostgresStore> (database);
    }

} // namespace qsv
