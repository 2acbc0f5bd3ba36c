#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qsv
{

    /** Everything the command line can set. Defaults are the service's normal run. */
    struct ServiceConfig
    {
        std::string host = "127.0.0.1"; // never changed: the service is for this machine only
        int port = 8787;
        std::string dataFolder;
        int libraryLoops = 240;
        std::string libraryFolder; // empty: "library-<loops>" inside the data folder
        int generatorThreads = 2;
        int workerThreads = 16;

        int64_t accessTokenLifetimeMs = 3600 * 1000;
        int64_t refreshTokenLifetimeMs = 30LL * 24 * 3600 * 1000;
        int64_t nonceLifetimeMs = 60 * 1000;
        int64_t socialLoginLifetimeMs = 10 * 60 * 1000;
        int64_t audioUrlLifetimeMs = 24LL * 3600 * 1000;
        int64_t webSessionLifetimeMs = 12LL * 3600 * 1000;

        // Password guessing: failures allowed per account before a lock-out, and the
        // first and longest lock-out (it doubles with every further failure)
        int loginFreeFailures = 5;
        int64_t loginLockoutMs = 1000;
        int64_t loginLockoutMaxMs = 5 * 60 * 1000;

        // Housekeeping: how often expired rows are removed, how much analytics one
        // account may send in 24 hours (beyond it they are dropped), and for how long
        // analytics are kept
        int64_t pruneIntervalMs = 10 * 60 * 1000;
        int64_t analyticsRowsPerDay = 1000;
        int64_t analyticsCharactersPerDay = 512 * 1024;
        int64_t analyticsKeepMs = 30LL * 24 * 3600 * 1000;

        std::vector<std::string> apiActive { "v5" };
        std::string apiCurrent = "v5";
        std::string pluginCurrent = "v2.0.5";
        std::vector<std::string> pluginPrevious { "v2.0.1", "v2.0.3" };
        std::vector<std::string> pluginActive { "v2.0.4", "v2.0.5" };

        bool quiet = false;

        /** "http://127.0.0.1:<port>/": the base of every address the service hands out. */
        std::string publicBase (int boundPort) const { return "http://" + host + ":" + std::to_string (boundPort) + "/"; }
    };

} // namespace qsv
