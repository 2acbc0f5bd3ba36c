#pragma once

#include "ServiceStore.h"

#include <memory>
#include <string>

namespace qsv
{

    /** The store the command line chose: with `database` empty, the embedded SQLite
        file quillora.db in the data folder; with a postgresql:// (or postgres://)
        URL, that PostgreSQL database, which several service processes may share.
        Throws std::runtime_error when it cannot be opened. */
    std::unique_ptr<ServiceStore> openStore (const std::string& database, const std::string& dataFolder);

    /** True for what openStore takes as a database: empty, or a PostgreSQL URL. */
    bool validDatabase (const std::string& database);

} // namespace qsv
