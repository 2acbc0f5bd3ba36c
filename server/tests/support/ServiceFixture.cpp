/*
 * Runs a real service on a thread of the test process and provides the client side for talking to
 * it. The constructor prepares the service before its thread starts, and the destructor undoes
 * this in reverse. Logging in fetches a nonce, answers it with an HMAC and yields the token that
 * later requests carry in a header. The remaining helpers build multipart and form bodies, open
 * raw sockets and collect the exit codes of child processes.
 */
#include "ServiceFixture.h"

#include "http/FormParser.h"
#include "security/Crypto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#ifndef QSV_TEST_LIBRARY_ROOT
# define QSV_TEST_LIBRARY_ROOT "/tmp/qsv-test-libraries"
#endif

namespace qsv::test
{

    ServiceConfig RunningService::testConfig (int libraryLoops)
    {
        ServiceConfig c;
        c.port = 0;
        c.libraryLoops = libraryLoops;
        // The loop count is part of the folder name, so libraries of different sizes do not mix.
        c.libraryFolder = std::string (QSV_TEST_LIBRARY_ROOT) + "/library-" + std::to_string (libraryLoops);
        c.workerThreads = 8;
        return c;
    }

    RunningService::RunningService (ServiceConfig config, QuilloraService::Log log)
    {
        // An empty libraryFolder replaces the whole config, not just the folder. To change a
        // single setting, start from testConfig() so that the change is kept.
        if (config.libraryFolder.empty())
            config = testConfig();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/qsv-test-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            throw std::runtime_error ("no temporary folder");
        folder = pattern;
        config.dataFolder = folder;
        config.port = 0;
        service = std::make_unique<QuilloraService> (config, std::move (log));
        std::string error;
        // Runs before the thread exists, so a failure can throw without leaving a running thread
        // behind.
        if (! service->prepare (error))
            throw std::runtime_error ("service did not start: " + error);
        runner = std::thread ([this]
            { service->run(); });
    }

    RunningService::~RunningService()
    {
        // The order matters: stop lets run() return, join waits for that, and only then may the
        // service it used be destroyed and its folder removed. The error code keeps remove_all
        // from throwing out of the destructor.
        service->stop();
        runner.join();
        service.reset();
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    httplib::Client RunningService::client() const
    {
        httplib::Client c ("127.0.0.1", service->port());
        c.set_connection_timeout (5);
        c.set_read_timeout (30);
        return c;
    }

    std::string RunningService::passwordOf (const std::string& email) const
    {
        for (const auto& u : service->demoAccounts())
            if (u.email == email)
                return u.password;
        throw std::runtime_error ("no demo account " + email);
    }

    // Returns a null JSON value when either request gets no answer or a status other than 200, so
    // tests can check refused logins; tokenFor throws instead.
    nlohmann::json RunningService::login (const std::string& email, const std::string& password) const
    {
        auto c = client();
        Multipart nonceForm;
        nonceForm.fields = { { "user", email } };
        auto nonceReply = c.Post ("/api/v5/auth/getNonce", nonceForm.body(), nonceForm.contentType());
        if (! nonceReply || nonceReply->status != 200)
            return nullptr;
        const auto n = nlohmann::json::parse (nonceReply->body);
        Multipart loginForm;
        // The password itself is not sent, only its HMAC with the nonce; the nonce is named by its
        // _id.
        loginForm.fields = { { "user", email },
            { "hash", Crypto::hmacSha256Hex (password, n.at ("nonce").get<std::string>()) },
            { "nonce", n.at ("_id").get<std::string>() },
            { "version", "v2.0.5" } };
        auto reply = c.Post ("/api/v5/auth/login", loginForm.body(), loginForm.contentType());
        if (! reply || reply->status != 200)
            return nullptr;
        return nlohmann::json::parse (reply->body);
    }

    std::string RunningService::tokenFor (const std::string& email) const
    {
        const auto reply = login (email, passwordOf (email));
        if (reply.is_null())
            throw std::runtime_error ("login failed for " + email);
        return reply.at ("token").get<std::string>();
    }

    // Each part ends with the next delimiter, so the following part starts straight with its
    // headers and the last delimiter only needs the closing "--". Names and values go in
    // unescaped, so they must not contain the boundary.
    std::string Multipart::body() const
    {
        std::string b = "--" + boundary;
        for (const auto& [name, value] : fields)
            b += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + boundary;
        for (const auto& f : files)
        {
            b += "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"; filename=\"" + f.filename + "\"\r\n";
            if (! f.type.empty())
                b += "Content-Type: " + f.type + "\r\n";
            b += "Content-Transfer-Encoding: binary\r\n\r\n" + f.data + "\r\n--" + boundary;
        }
        return b + "--\r\n";
    }

    httplib::Headers tokenHeader (const std::string& token)
    {
        return { { "token", token } };
    }

    httplib::Result getWithBody (httplib::Client& client, const std::string& path, const std::string& body, const std::string& token)
    {
        httplib::Request req;
        req.method = "GET";
        req.path = path;
        req.headers = tokenHeader (token);
        // Set after the headers are assigned, since that assignment replaces the whole collection.
        req.set_header ("Content-Type", "text/plain");
        req.body = body;
        return client.send (req);
    }

    std::string formEncode (const std::vector<std::pair<std::string, std::string>>& fields)
    {
        std::string out;
        // Names and values are both encoded, so that an & or = inside one cannot split a pair.
        for (const auto& [k, v] : fields)
            out += (out.empty() ? "" : "&") + FormParser::encode (k) + "=" + FormParser::encode (v);
        return out;
    }

    int connectToLoopback (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, "127.0.0.1", &addr.sin_addr);
        // On failure the descriptor is closed here; on success the caller owns it and must close
        // it.
        if (::connect (fd, (sockaddr*) &addr, sizeof (addr)) != 0)
        {
            ::close (fd);
            return -1;
        }
        return fd;
    }

    int waitForExit (int pid)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        // Exit codes are 0 to 255, so -1 cannot be confused with one; a child ended by a signal
        // gives -1.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

} // namespace qsv::test
