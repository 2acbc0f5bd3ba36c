#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qsv
{

    /** Everything the command line can set. Defaults are the service's normal run. */
    struct ServiceConfig
    {
        std::string host = "127.0.0.1"; // the address listened on: this machine only unless told
        int port = 8787;
        // HTTPS when both are set: PEM files of the certificate (chain) and its key
        std::string tlsCertificateFile;
        std::string tlsKeyFile;
        // The base of the addresses handed out (audio files); empty: the scheme, the
        // bound address and port. Needed when clients reach the service by a name.
        std::string publicUrl;
        std::string dataFolder;
        std::string database; // empty: quillora.db in the data folder; else a postgresql:// URL
        int libraryLoops = 240;
        std::string libraryFolder; // empty: "library-<loops>" inside the data folder
        int generatorThreads = 2;
        // HTTP: threads for ordinary requests and for matches (each with a bounded queue),
        // connections overall and per client address, seconds a connection may stay
        // silent, seconds a client may take to send a request's head and its body, the
        // largest request body
        int workerThreads = 16;
        int matchThreads = 2;
        int maxQueuedRequests = 256;
        int maxQueuedMatches = 32;
        int maxConnections = 1000;
        int maxConnectionsPerAddress = 200;
        int idleTimeoutSeconds = 15;
        int headerTimeoutSeconds = 10;
        int bodyTimeoutSeconds = 60;
        int64_t maxBodyBytes = 25LL * 1024 * 1024;

        int64_t accessTokenLifetimeMs = 3600 * 1000;
        int64_t refreshTokenLifetimeMs = 30LL * 24 * 3600 * 1000;
        int64_t nonceLifetimeMs = 60 * 1000;
        int64_t socialLoginLifetimeMs = 10 * 60 * 1000;
        int64_t audioUrlLifetimeMs = 24LL * 3600 * 1000;
        int64_t webSessionLifetimeMs = 12LL * 3600 * 1000;
        int64_t resetTokenLifetimeMs = 3600 * 1000;

        // Password-reset mails (files in the outbox): requests per client address, and mails
        // per account, in any reset-token lifetime; beyond them an address gets 429 and an
        // account no further mail (the page says the same either way)
        int resetRequestsPerAddress = 30;
        int resetMailsPerAccount = 3;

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

        bool tls() const { return ! tlsCertificateFile.empty(); }

        /** "http://127.0.0.1:<port>/": the base of every address the service hands out. */
        std::string publicBase (int boundPort) const
        {
            if (! publicUrl.empty())
                return publicUrl.back() == '/' ? publicUrl : publicUrl + "/";
            const bool v6 = host.find (':') != std::string::npos;
            return std::string (tls() ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string (boundPort) + "/";
        }
    };

} // namespace qsv
