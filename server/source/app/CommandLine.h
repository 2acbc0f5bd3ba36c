#pragma once

#include "../store/StoreRecords.h"
#include "ServiceConfig.h"

#include <string>
#include <vector>

namespace qsv
{

    /** The program's arguments. Two modes: serve (the default) and "add-user". */
    struct CommandLine
    {
        enum class Mode
        {
            serve,
            addUser,
            help
        };

        Mode mode = Mode::serve;
        ServiceConfig config;
        UserRecord newUser;
        std::string portFile;
        std::string logFile; // empty: the request log goes to standard output
        std::string error;   // set when the arguments are not understood

        static CommandLine parse (const std::vector<std::string>& args);
        static std::string usage();
        static std::string defaultDataFolder();
    };

} // namespace qsv
