/*
 * Turns the program's arguments into a CommandLine value: a mode, the service configuration, and
 * the account to create for add-user. parse walks the arguments once, with two small helpers that
 * fetch an option's value and check numbers, then tests the rules that span several options.
 * Problems are not thrown but put in `error` as a text, and the first one ends the scan. A caller
 * therefore has to look at `error` before it uses the rest, which may be only partly filled.
 */
#include "CommandLine.h"

#include "../api/RequestFields.h"
#include "../store/OpenStore.h"

#include <cstdlib>

namespace qsv
{

    // Tries XDG_DATA_HOME, then .local/share under HOME, then a folder relative to the working
    // directory. A variable that is set but empty counts as unset; otherwise an empty HOME would
    // give a path at the root of the file system. The folder is only named here, not created.
    std::string CommandLine::defaultDataFolder()
    {
        if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
            return std::string (xdg) + "/quillora-service";
        if (const char* home = std::getenv ("HOME"); home != nullptr && *home != '\0')
            return std::string (home) + "/.local/share/quillora-service";
        return "quillora-service-data";
    }

    std::string CommandLine::usage()
    {
        // The literals join at compile time; only the data folder is worked out at run time, so
        // the help shows the path this user would really get. Defaults and ranges are typed in by
        // hand, so a change to a limit in parse, such as 10 to 2000 for --library-size, has to be
        // repeated here.
        return "Usage:\n"
               "  quillora-service [--port N] [--data DIR] [options]\n"
               "  quillora-service add-user --email E --password P [--data DIR] [--database URL]\n"
               "                   [--role user|guest] [--subscription active|canceled|none] [--points N]\n\n"
               "Options:\n"
               "  --bind ADDRESS         IPv4 or IPv6 address to listen on (default 127.0.0.1: this machine\n"
               "                         only; 0.0.0.0 or :: for every interface)\n"
               "  --port N               port (default 8787; 0 picks a free one)\n"
               "  --port-file PATH       write the bound port to PATH once listening\n"
               "  --public-url URL       the address clients reach the service by, e.g.\n"
               "                         https://loops.example.org:8787/ (default: scheme, bind address, port)\n"
               "  --tls-cert FILE        serve HTTPS with this PEM certificate (chain); needs --tls-key\n"
               "  --tls-key FILE         the certificate's PEM private key\n"
               "  --log FILE             append the log to FILE instead of standard output\n"
               "  --workers N            threads for ordinary requests (default 16)\n"
               "  --match-workers N      threads for match requests (default 2; matching is CPU-bound)\n"
               "  --queue N              requests waiting for a worker before 503 (default 256)\n"
               "  --match-queue N        match requests waiting before 503 (default 32)\n"
               "  --max-connections N    open connections at once (default 1000)\n"
               "  --max-connections-per-address N  open connections per client address (default 200;\n"
               "                         0: no limit); at either limit the longest-idle one is closed\n"
               "  --idle-timeout S       seconds a connection may stay silent (default 15)\n"
               "  --header-timeout S     seconds a client has to send a request's head, from connecting\n"
               "                         or from the request's first byte (default 10); then 408\n"
               "  --body-timeout S       seconds a client has to send a request's body once its head\n"
               "                         is in (default 60); then 408\n"
               "  --max-upload-mb N      largest request body in MB (default 25)\n"
               "  --data DIR             data folder (default "
            + defaultDataFolder() + ")\n"
                                    "  --database URL         postgresql://USER@HOST/DB: keep accounts and sessions in that\n"
                                    "                         PostgreSQL database, shared by every service given it (default:\n"
                                    "                         quillora.db, an SQLite file in the data folder)\n"
                                    "  --small-library        30 loops instead of 240 (for tests)\n"
                                    "  --library-folder DIR   keep the generated library in DIR (to share it between data folders)\n"
                                    "  --library-size N       N loops (10 to 2000)\n"
                                    "  --token-lifetime-ms N  access token lifetime (default 3600000)\n"
                                    "  --login-failures N     failed logins per account and address before a lock-out\n"
                                    "                         (default 5; four times as many per account, or per address)\n"
                                    "  --login-lockout-ms N   first lock-out (default 1000); it doubles with each further\n"
                                    "                         failure, and logins are refused with 429 meanwhile\n"
                                    "  --login-lockout-max-ms N  longest lock-out (default 300000)\n"
                                    "  --prune-interval-ms N  how often expired nonces, tokens, sessions, social logins and\n"
                                    "                         password-reset mails are removed (default 600000)\n"
                                    "  --analytics-rows-per-day N   analytics objects kept per account in 24 hours\n"
                                    "                         (default 1000); more are accepted and dropped\n"
                                    "  --analytics-chars-per-day N  characters of analytics JSON kept per account in\n"
                                    "                         24 hours (default 524288)\n"
                                    "  --analytics-keep-days N  days analytics are kept (default 30)\n"
                                    "  --api-active LIST      API versions accepted, comma-separated (default v5)\n"
                                    "  --api-current V        current API version (default v5)\n"
                                    "  --plugin-current V     current plug-in version (default v2.0.5)\n"
                                    "  --plugin-previous LIST out-of-date plug-in versions (default v2.0.1,v2.0.3)\n"
                                    "  --plugin-active LIST   supported plug-in versions (default v2.0.4,v2.0.5)\n"
                                    "  --quiet                no request log\n";
    }

    // Expects the arguments without the program's name, since args[0] is compared with "add-user".
    // An empty list is valid and leaves the defaults in place.
    CommandLine CommandLine::parse (const std::vector<std::string>& args)
    {
        CommandLine c;
        // Set before the scan so that --data can replace it.
        c.config.dataFolder = defaultDataFolder();
        size_t i = 0;
        // The command counts only in first place. Anywhere else, as in "--quiet add-user", it
        // falls through to the unknown-argument error.
        if (! args.empty() && args[0] == "add-user")
        {
            c.mode = Mode::addUser;
            i = 1;
        }

        // Moves `i` on to the value it returns, and the loop's own ++i then steps past it. With
        // "--port 9000" at 0 and 1, `i` goes from 0 to 1 here and to 2 in the loop. Whatever
        // follows is taken as the value, even if it begins with dashes.
        auto value = [&] (const std::string& name) -> std::string
        {
            if (i + 1 >= args.size())
            {
                c.error = name + " needs a value";
                return {};
            }
            return args[++i];
        };
        // Reads the next argument as a whole number in [lo, hi]. Callers that cast the result to
        // int rely on `hi` being small enough to fit.
        auto number = [&] (const std::string& name, long long lo, long long hi) -> long long
        {
            const auto v = parseInteger (value (name), lo, hi);
            // When the value is missing, value() has already set `error` and returned an empty
            // text, which fails to parse as well. The test for an empty `error` keeps that first,
            // more exact message.
            if (! v && c.error.empty())
                c.error = name + " must be a number from " + std::to_string (lo) + " to " + std::to_string (hi);
            // After a failure `lo` is only a filler: `error` is set, so the loop ends before
            // another option is read.
            return v.value_or (lo);
        };

        // Options apply in the order given and the last one wins: "--small-library --library-size
        // 50" gives 50 loops, the reverse order gives 30. A list option replaces the whole list
        // and does not add to it. --help does not end the scan, so a bad argument after it is
        // still reported.
        for (; i < args.size() && c.error.empty(); ++i)
        {
            // `a` stays bound to the option's own element while value() moves `i`, so messages
            // name the option and not its value. Units are converted as options are stored, in
            // long long: --max-upload-mb 25 becomes 26214400 bytes, and --analytics-keep-days 30
            // becomes 2592000000 ms, which would not fit a 32-bit int. The account options are
            // matched only in add-user mode; without it, --email is an unknown argument.
            const auto& a = args[i];
            if (a == "--help" || a == "-h")
                c.mode = Mode::help;
            else if (a == "--port")
                c.config.port = (int) number (a, 0, 65535);
            else if (a == "--port-file")
                c.portFile = value (a);
            else if (a == "--bind")
                c.config.host = value (a);
            else if (a == "--public-url")
                c.config.publicUrl = value (a);
            else if (a == "--tls-cert")
                c.config.tlsCertificateFile = value (a);
            else if (a == "--tls-key")
                c.config.tlsKeyFile = value (a);
            else if (a == "--log")
                c.logFile = value (a);
            else if (a == "--workers")
                c.config.workerThreads = (int) number (a, 1, 256);
            else if (a == "--match-workers")
                c.config.matchThreads = (int) number (a, 1, 64);
            else if (a == "--queue")
                c.config.maxQueuedRequests = (int) number (a, 1, 100000);
            else if (a == "--match-queue")
                c.config.maxQueuedMatches = (int) number (a, 1, 10000);
            else if (a == "--max-connections")
                c.config.maxConnections = (int) number (a, 1, 100000);
            else if (a == "--max-connections-per-address")
                c.config.maxConnectionsPerAddress = (int) number (a, 0, 100000);
            else if (a == "--idle-timeout")
                c.config.idleTimeoutSeconds = (int) number (a, 1, 3600);
            else if (a == "--header-timeout")
                c.config.headerTimeoutSeconds = (int) number (a, 1, 3600);
            else if (a == "--body-timeout")
                c.config.bodyTimeoutSeconds = (int) number (a, 1, 3600);
            else if (a == "--max-upload-mb")
                c.config.maxBodyBytes = number (a, 1, 1024) * 1024 * 1024;
            else if (a == "--data")
                c.config.dataFolder = value (a);
            else if (a == "--database")
                c.config.database = value (a);
            else if (a == "--library-folder")
                c.config.libraryFolder = value (a);
            else if (a == "--small-library")
                c.config.libraryLoops = 30;
            else if (a == "--library-size")
                c.config.libraryLoops = (int) number (a, 10, 2000);
            else if (a == "--token-lifetime-ms")
                c.config.accessTokenLifetimeMs = number (a, 1, 365LL * 24 * 3600 * 1000);
            else if (a == "--login-failures")
                c.config.loginFreeFailures = (int) number (a, 1, 1000);
            else if (a == "--login-lockout-ms")
                c.config.loginLockoutMs = number (a, 1, 24LL * 3600 * 1000);
            else if (a == "--login-lockout-max-ms")
                c.config.loginLockoutMaxMs = number (a, 1, 24LL * 3600 * 1000);
            else if (a == "--prune-interval-ms")
                c.config.pruneIntervalMs = number (a, 1, 24LL * 3600 * 1000);
            else if (a == "--analytics-rows-per-day")
                c.config.analyticsRowsPerDay = number (a, 0, 1000000);
            else if (a == "--analytics-chars-per-day")
                c.config.analyticsCharactersPerDay = number (a, 0, 1LL << 30);
            else if (a == "--analytics-keep-days")
                c.config.analyticsKeepMs = number (a, 1, 3650) * 24 * 3600 * 1000;
            else if (a == "--api-active")
                c.config.apiActive = splitList (value (a));
            else if (a == "--api-current")
                c.config.apiCurrent = value (a);
            else if (a == "--plugin-current")
                c.config.pluginCurrent = value (a);
            else if (a == "--plugin-previous")
                c.config.pluginPrevious = splitList (value (a));
            else if (a == "--plugin-active")
                c.config.pluginActive = splitList (value (a));
            else if (a == "--quiet")
                c.config.quiet = true;
            else if (c.mode == Mode::addUser && a == "--email")
                c.newUser.email = lowerCase (value (a));
            else if (c.mode == Mode::addUser && a == "--password")
                c.newUser.password = value (a);
            else if (c.mode == Mode::addUser && a == "--role")
                c.newUser.role = value (a);
            else if (c.mode == Mode::addUser && a == "--subscription")
            {
                // Read once into a local, because each call to value() uses up another argument.
                const auto s = value (a);
                // The word "none" is translated here, so the check at the end needs to know only
                // the stored forms.
                c.newUser.subscription = s == "none" ? "" : s;
            }
            else if (c.mode == Mode::addUser && a == "--points")
                c.newUser.points = (int) number (a, 0, 1000000);
            else
                c.error = "unknown argument: " + a;
        }

        // Rules that tie options together wait until the scan is over, since options may come in
        // any order. The two sides differ exactly when one file is given without the other; both
        // or neither pass.
        if (c.error.empty() && c.config.tlsCertificateFile.empty() != c.config.tlsKeyFile.empty())
            c.error = "--tls-cert and --tls-key go together";
        if (c.error.empty() && ! validDatabase (c.config.database))
            c.error = "--database takes a postgresql:// URL";
        // Defaults take part in this comparison too. With the default maximum of 300000 ms,
        // "--login-lockout-ms 400000" on its own is refused until the maximum is raised as well;
        // equal values are accepted.
        if (c.error.empty() && c.config.loginLockoutMaxMs < c.config.loginLockoutMs)
            c.error = "--login-lockout-max-ms must not be below --login-lockout-ms";
        // Account rules apply to add-user only, so a plain start of the service or a request for
        // help is not held up by them.
        if (c.error.empty() && c.mode == Mode::addUser)
        {
            // The address needs no more than an @ somewhere, and the password's length is counted
            // in bytes, not characters. The role is held to two exact words because
            // AuthRoutes::attempt compares it with "guest" to recognise the shared account, so a
            // misspelt role would be throttled as an ordinary user.
            if (c.newUser.email.find ('@') == std::string::npos || c.newUser.password.size() < 8)
                c.error = "add-user needs --email and a --password of at least 8 characters";
            else if (c.newUser.role != "user" && c.newUser.role != "guest")
                c.error = "--role must be user or guest";
            else if (! c.newUser.subscription.empty() && c.newUser.subscription != "active" && c.newUser.subscription != "canceled")
                c.error = "--subscription must be active, canceled or none";
        }
        return c;
    }

} // namespace qsv
