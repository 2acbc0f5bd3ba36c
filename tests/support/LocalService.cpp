/*
 * Runs the real service as a child process for tests, each instance with its own folder and port.
 * The first instance in a test run generates a library into a template folder, and each instance
 * then starts from a copy of it. start() spawns the process and waits for its port file; stop()
 * asks it to end and falls back to kill(). A pid of -1 marks that no child is left to signal or
 * wait for.
 */
#include "LocalService.h"
#include "TestEnvironment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qls::test
{
    namespace
    {
        /** The service this build made, else one named by QLS_SERVICE_BINARY in the environment: the
            sanitizer builds leave the service out and borrow the Release build's, since it is a
            peer of the code under test there, not part of it. */
        juce::File findServiceBinary()
        {
#ifdef QLS_SERVICE_BINARY
            return juce::File { QLS_SERVICE_BINARY };
#else
            const auto named = juce::SystemStats::getEnvironmentVariable ("QLS_SERVICE_BINARY", {});
            // A relative or empty path yields an empty File, which makes isAvailable() false.
            return juce::File::isAbsolutePath (named) ? juce::File (named) : juce::File();
#endif
        }

        const juce::File serviceBinary = findServiceBinary();

        juce::File scratchRoot()
        {
            return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qls-local-service");
        }

        /** The library generated once per test run, copied into every service's data folder. */
        juce::File templateFolder()
        {
            // The process id keeps test runs that overlap apart.
            static const auto folder = scratchRoot().getChildFile ("template-" + juce::String (::getpid()));
            return folder;
        }

        /** A run that crashed leaves its template behind (tens of megabytes each); the next run
            clears every one whose process has gone. */
        void removeTemplatesOfEndedRuns()
        {
            for (const auto& entry : juce::RangedDirectoryIterator (scratchRoot(), false, "template-*", juce::File::findDirectories))
            {
                const auto pid = entry.getFile().getFileName().fromFirstOccurrenceOf ("template-", false, false).getIntValue();

                // Signal 0 only asks whether the process exists. Other errors, such as lacking
                // permission, mean it is alive, and ids of 0 or less would address process groups.
                if (pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH)
                    entry.getFile().deleteRecursively();
            }
        }
    }

    bool LocalService::isAvailable()
    {
        return serviceBinary.existsAsFile();
    }

    LocalService::LocalService()
    {
        if (! isAvailable())
            return;

        folder = createUniqueFolder (scratchRoot(), "service");
        data = folder.getChildFile ("data");

        static std::once_flag templateMade;
        std::call_once (templateMade, []
            {
                removeTemplatesOfEndedRuns();
                const auto templ = templateFolder();
                templ.deleteRecursively();
                templ.createDirectory();
                // atexit takes a plain function, so the lambda captures nothing and looks the
                // folder up again.
                std::atexit ([]
                    { templateFolder().deleteRecursively(); });
                // The default constructor would enter call_once on the same flag again and never
                // return.
                LocalService first { Template {} };
                first.folder = templ;
                first.data = templ.getChildFile ("data");

                // Stopped before anything is copied, so the library is no longer being written.
                if (first.start (first.data, templ.getChildFile ("port")))
                    first.stop(); });

        if (templateFolder().getChildFile ("data").isDirectory())
            templateFolder().getChildFile ("data").copyDirectoryTo (data);

        start (data, folder.getChildFile ("port"));
    }

    LocalService::~LocalService()
    {
        stop();

        // The template instance is destroyed before its library has been copied, so its folder
        // must stay.
        if (folder != templateFolder())
            folder.deleteRecursively();
    }

    bool LocalService::start (const juce::File& dataFolder, const juce::File& portFile)
    {
        // A port file left from an earlier start would be taken for this one's answer.
        portFile.deleteFile();
        const auto log = dataFolder.getSiblingFile ("service.log");
        dataFolder.createDirectory();

        std::vector<std::string> args { serviceBinary.getFullPathName().toStdString(), "--port", "0", "--port-file",
            portFile.getFullPathName().toStdString(), "--data", dataFolder.getFullPathName().toStdString(),
            "--small-library", "--quiet" };
        std::vector<char*> argv;

        // argv points into the strings of args, which must not change from here until the spawn.
        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the open: it sends stderr to wherever stdout points by then, the log file.
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (spawned != 0)
        {
            // After a failed spawn the pid has no defined value, and stop() would signal whatever
            // it named.
            pid = -1;
            return false;
        }

        // Generating the library on the first start takes a few seconds.
        for (int i = 0; i < 1200; ++i)
        {
            // A file that exists but is still empty reads as 0 and the wait goes on, for 1200
            // rounds of 50 ms, about a minute.
            if (portFile.existsAsFile() && portFile.loadFileAsString().trim().getIntValue() > 0)
            {
                portNumber = portFile.loadFileAsString().trim().getIntValue();
                return true;
            }

            int status = 0;

            // The child ended before giving a port. This call has reaped it, so its id may be
            // reused and must be forgotten.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }

            juce::Thread::sleep (50);
        }

        kill();
        return false;
    }

    juce::String LocalService::password (const juce::String& email) const
    {
        // An unreadable file gives no array, and the result is an empty password, as for an
        // unknown email.
        const auto accounts = juce::JSON::parse (data.getChildFile ("demo-accounts.json"));

        if (const auto* list = accounts.getArray())
            for (const auto& account : *list)
                if (account["email"].toString() == email)
                    return account["password"].toString();

        return {};
    }

    void LocalService::kill()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            // The wait above collects the ended child so that it does not remain as a zombie.
            pid = -1;
        }
    }

    void LocalService::stop()
    {
        // Lets the destructor call this after an earlier stop or a failed start.
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        // Allows about five seconds for an orderly end before kill() forces it.
        for (int i = 0; i < 100; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }

            juce::Thread::sleep (50);
        }

        kill();
    }
}
