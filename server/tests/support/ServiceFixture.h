#pragma once

#include "app/QuilloraService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qsv::test
{

    /** A real service on a free loopback port, with its own temporary data folder.
        The generated library is shared between test runs (it is deterministic) in a
        folder of the build tree, so that only the first run pays for generating it. */
    class RunningService
    {
    public:
        explicit RunningService (ServiceConfig config = {}, QuilloraService::Log log = nullptr);
        ~RunningService();

        static ServiceConfig testConfig (int libraryLoops = 30);

        httplib::Client client() const;
        int port() const { return service->port(); }
        QuilloraService& get() { return *service; }
        const std::string& dataFolder() const { return folder; }

        /** The demo account's password, read from the seeded accounts. */
        std::string passwordOf (const std::string& email) const;

        /** Nonce and HMAC login as the plug-in does it; returns the login reply. */
        nlohmann::json login (const std::string& email, const std::string& password) const;
        std::string tokenFor (const std::string& email) const;

    private:
        std::string folder;
        std::unique_ptr<QuilloraService> service;
        std::thread runner;
    };

    /** A multipart/form-data body as the plug-in's request layer writes it. */
    struct Multipart
    {
        std::string boundary = "7f3a9c2e1b4d5a60";
        std::vector<std::pair<std::string, std::string>> fields;
        struct File
        {
            std::string name, filename, type, data;
        };
        std::vector<File> files;

        std::string body() const;
        std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
    };

    httplib::Headers tokenHeader (const std::string& token);

    /** A GET carrying form-encoded parameters in its body, as the plug-in sends pages. */
    httplib::Result getWithBody (httplib::Client& client, const std::string& path, const std::string& body, const std::string& token);

    std::string formEncode (const std::vector<std::pair<std::string, std::string>>& fields);

    /** A TCP connection to 127.0.0.1:port (close-on-exec), or -1. */
    int connectToLoopback (int port);

    /** Waits for a child process; its exit code, or -1 when it did not exit normally. */
    int waitForExit (int pid);

} // namespace qsv::test
