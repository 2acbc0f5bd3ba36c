#pragma once

#include "../http/HttpServer.h"
#include "../http/Router.h"
#include "../library/LoopLibrary.h"
#include "../store/StoreRecords.h"
#include "ServiceConfig.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qsv
{

    class ServiceStore;
    class LoopMatcher;
    class SessionManager;
    class UrlSigner;
    class LoopPresenter;
    class LoginThrottle;
    struct ServiceContext;
    class AuthRoutes;
    class AccountRoutes;
    class LibraryRoutes;
    class MatchRoutes;
    class AudioRoutes;
    class AccountPages;
    class ShopPages;

    /** The whole service: storage, library, matcher, routes and HTTP server.
        prepare() and run() on one thread; stop() from any other. Tests run it
        in-process on a free port with a temporary data folder. */
    class QuilloraService
    {
    public:
        using Log = std::function<void (const std::string&)>;

        QuilloraService (ServiceConfig config, Log log);
        ~QuilloraService();

        /** Opens the store, seeds the demo accounts, loads or generates the library
            and binds the port. False with `error` set when any step fails. */
        bool prepare (std::string& error);

        /** Serves until stop(). */
        void run();
        void stop();

        int port() const;
        const std::vector<UserRecord>& demoAccounts() const { return accounts; }
        ServiceStore& store() { return *storage; }
        const LoopLibrary& library() const { return loops; }
        const ServiceConfig& config() const { return settings; }

    private:
        /** Removes expired rows when the prune interval has passed; on the thread of
            whichever request comes first after that, so an idle service does nothing. */
        void housekeeping();

        ServiceConfig settings;
        Log log;
        std::unique_ptr<ServiceStore> storage;
        LoopLibrary loops;
        std::vector<UserRecord> accounts;
        std::unique_ptr<LoopMatcher> matcher;
        std::unique_ptr<SessionManager> sessions;
        std::unique_ptr<UrlSigner> signer;
        std::unique_ptr<LoopPresenter> presenter;
        std::unique_ptr<LoginThrottle> logins;
        std::unique_ptr<ServiceContext> context;
        std::unique_ptr<AuthRoutes> authRoutes;
        std::unique_ptr<AccountRoutes> accountRoutes;
        std::unique_ptr<LibraryRoutes> libraryRoutes;
        std::unique_ptr<MatchRoutes> matchRoutes;
        std::unique_ptr<AudioRoutes> audioRoutes;
        std::unique_ptr<AccountPages> accountPages;
        std::unique_ptr<ShopPages> shopPages;
        Router router;
        std::unique_ptr<HttpServer> server;
        std::atomic<int64_t> nextPruneMs { 0 };
    };

} // namespace qsv
