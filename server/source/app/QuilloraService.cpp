/*
 * Starts the service in one ordered pass and then keeps it answering requests. prepare() opens
 * storage, seeds accounts, loads the loops, binds the port and wires the routes, since later steps
 * use the results of earlier ones. After that run() blocks in the HTTP server, whose handler
 * passes requests to the shared router, while stop() may come from another thread. Expired data is
 * removed on request threads, with one atomic due time deciding which thread does the work.
 */
#include "QuilloraService.h"

#include "../api/AccountRoutes.h"
#include "../api/AudioRoutes.h"
#include "../api/AuthRoutes.h"
#include "../api/LibraryRoutes.h"
#include "../api/LoopPresenter.h"
#include "../api/MatchRoutes.h"
#include "../api/ServiceContext.h"
#include "../api/SessionManager.h"
#include "../api/UrlSigner.h"
#include "../http/LogText.h"
#include "../matching/LoopMatcher.h"
#include "../security/Crypto.h"
#include "../security/LoginThrottle.h"
#include "../store/OpenStore.h"
#include "../web/AccountPages.h"
#include "../web/ShopPages.h"
#include "Clock.h"
#include "DemoAccounts.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qsv
{

    namespace
    {
        // Reads the whole file byte for byte. An unopenable file throws, which prepare() turns
        // into its error text; an empty file gives an empty string.
        std::string readTextFile (const std::string& path)
        {
            std::ifstream in (path, std::ios::binary);
            if (! in)
                throw std::runtime_error ("cannot read " + path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
    } // namespace

    QuilloraService::QuilloraService (ServiceConfig c, Log l)
        : settings (std::move (c)),
          log (std::move (l))
    {
    }

    QuilloraService::~QuilloraService()
    {
        // Does nothing when prepare() never got as far as creating the server.
        stop();
    }

    // Exceptions derived from std::exception end up in `error` with a false result, so the caller
    // has one failure path to handle.
    bool QuilloraService::prepare (std::string& error)
    {
        try
        {
            namespace fs = std::filesystem;
            fs::create_directories (settings.dataFolder);
            ::chmod (settings.dataFolder.c_str(), 0700);
            storage = openStore (settings.database, settings.dataFolder);
            accounts = DemoAccounts::seed (*storage, settings.dataFolder);

            std::string secret = storage->setting ("urlSecret");
            // The secret is generated on the first start and read back on later ones, so audio
            // addresses signed before a restart keep the same key.
            if (secret.empty())
            {
                secret = Crypto::randomHex (32);
                storage->setSetting ("urlSecret", secret);
            }

            // nextPruneMs is still 0 here, so this first call prunes at once. It needs the storage
            // opened above.
            housekeeping();

            // The loop count is part of the default name: 240 loops use "library-240", so another
            // count gets a folder of its own.
            const std::string libraryFolder = settings.libraryFolder.empty()
                ? settings.dataFolder + "/library-" + std::to_string (settings.libraryLoops)
                : settings.libraryFolder;
            loops.prepare (libraryFolder, settings.libraryLoops,
                settings.generatorThreads, log);

            // Matches fill the long-running pool: by default 2 threads and 32 queued places,
            // against 16 and 256 for other requests.
            HttpServer::Limits limits;
            limits.maxBodyBytes = (size_t) settings.maxBodyBytes;
            limits.idleTimeoutSeconds = settings.idleTimeoutSeconds;
            limits.headerTimeoutSeconds = settings.headerTimeoutSeconds;
            limits.bodyTimeoutSeconds = settings.bodyTimeoutSeconds;
            limits.workerThreads = settings.workerThreads;
            limits.longWorkerThreads = settings.matchThreads;
            limits.maxQueuedRequests = settings.maxQueuedRequests;
            limits.maxQueuedLongRequests = settings.maxQueuedMatches;
            limits.maxConnections = settings.maxConnections;
            limits.maxConnectionsPerAddress = settings.maxConnectionsPerAddress;
            HttpServer::Tls tls;
            if (settings.tls())
            {
                tls.certificate = readTextFile (settings.tlsCertificateFile);
                tls.key = readTextFile (settings.tlsKeyFile);
            }
            // Matching takes a second of CPU where everything else takes milliseconds:
            // matches have their own workers, so a crowd of them cannot hold up the rest.
            auto isMatch = [] (const HttpRequest& r)
            {
                const std::string tail = "/getRecommendations";
                // The length check must come first. For "/api", 4 - 19 would wrap around as an
                // unsigned number and compare() would throw std::out_of_range.
                return r.path.size() >= tail.size() && r.path.compare (r.path.size() - tail.size(), tail.size(), tail) == 0;
            };
            // The handler reaches the router through `this`, so the routes can be added further
            // down, as long as that happens before run().
            server = std::make_unique<HttpServer> ([this] (HttpRequest& r)
                {
                try
                {
                    housekeeping();
                    return router.dispatch (r);
                }
                catch (const StoreUnavailable& e)
                {
                    // A database restarting: the client may simply ask again.
                    if (log)
                        log ("Database unavailable: " + logSafe (e.what()));
                    auto busy = HttpResponse::message (503, "The database is unavailable; try again shortly");
                    busy.headers.emplace_back ("Retry-After", "2");
                    return busy;
                } },
                limits, log, isMatch, std::move (tls));
            std::string bindError;
            const int bound = server->bind (settings.host, settings.port, bindError);
            if (bound < 0)
            {
                error = bindError;
                return false;
            }
            const std::string base = settings.publicBase (bound);
            matcher = std::make_unique<LoopMatcher> (loops);
            sessions = std::make_unique<SessionManager> (*storage, settings);
            signer = std::make_unique<UrlSigner> (secret, settings.audioUrlLifetimeMs);
            presenter = std::make_unique<LoopPresenter> (*signer, base);
            logins = std::make_unique<LoginThrottle> (LoginThrottle::Settings { settings.loginFreeFailures, settings.loginLockoutMs, settings.loginLockoutMaxMs });
            // The context is assembled from the objects above, so they must exist first. Members
            // are destroyed in reverse order of declaration: the server goes before the router,
            // the routes, this context and finally the storage, so keep that order in the header.
            context = std::make_unique<ServiceContext> (ServiceContext { settings, *storage, loops, *matcher, *sessions, *signer, *presenter, *logins, base, log });

            authRoutes = std::make_unique<AuthRoutes> (*context);
            accountRoutes = std::make_unique<AccountRoutes> (*context);
            libraryRoutes = std::make_unique<LibraryRoutes> (*context);
            matchRoutes = std::make_unique<MatchRoutes> (*context);
            audioRoutes = std::make_unique<AudioRoutes> (*context);
            // housekeeping() prunes this same outbox path; change both together or old mails stay
            // behind.
            accountPages = std::make_unique<AccountPages> (*context, settings.dataFolder + "/outbox");
            shopPages = std::make_unique<ShopPages> (*context);
            authRoutes->addTo (router);
            accountRoutes->addTo (router);
            libraryRoutes->addTo (router);
            matchRoutes->addTo (router);
            audioRoutes->addTo (router);
            accountPages->addTo (router);
            shopPages->addTo (router);
            return true;
        }
        catch (const std::exception& e)
        {
            error = e.what();
            return false;
        }
    }

    void QuilloraService::housekeeping()
    {
        const int64_t now = nowMs();
        int64_t due = nextPruneMs.load();
        // The exchange lets one thread claim the turn. If two requests both read the same due
        // time, the first moves it on by the interval (ten minutes by default) and the second
        // finds it changed and returns. The turn is claimed before the work, so a failed removal
        // is tried again only after another interval.
        if (now < due || ! nextPruneMs.compare_exchange_strong (due, now + settings.pruneIntervalMs))
            return; // not yet, or another request does it
        try
        {
            // The second argument is the cutoff for analytics: with the default setting, 30 days
            // before now.
            const auto removed = storage->pruneExpired (now, now - settings.analyticsKeepMs);
            if (removed > 0 && log)
                log ("Removed " + std::to_string (removed) + " expired rows");
            // The reset mails' links die with their tokens: the files go with them.
            const int mails = AccountPages::pruneOutbox (settings.dataFolder + "/outbox", settings.resetTokenLifetimeMs);
            if (mails > 0 && log)
                log ("Removed " + std::to_string (mails) + " expired password-reset mails");
        }
        catch (const std::exception& e)
        {
            // The request that happened to come at this moment still gets its answer.
            if (log)
                log ("Could not remove expired rows: " + logSafe (e.what()));
        }
    }

    void QuilloraService::run()
    {
        if (server)
            server->run();
    }

    // The server pointer has no lock, so another thread may call this only once prepare() has
    // returned; main() starts its signal thread after that.
    void QuilloraService::stop()
    {
        if (server)
            server->stop();
    }

    int QuilloraService::port() const
    {
        // -1 means that no server has been created yet.
        return server ? server->boundPort() : -1;
    }

} // namespace qsv
