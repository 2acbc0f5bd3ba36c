// quillora-service: the local Quillora web service for the Loop Scout plug-in.

#include "../http/LogText.h"
#include "../store/OpenStore.h"
#include "CommandLine.h"
#include "DemoAccounts.h"
#include "QuilloraService.h"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace
{
    std::mutex logLock;
    std::ofstream logFile; // open when --log names a file; standard output otherwise

    void writeLog (const std::string& line)
    {
        std::lock_guard<std::mutex> g (logLock);
        const std::time_t now = std::time (nullptr);
        std::tm tm {};
        localtime_r (&now, &tm);
        char stamp[32];
        std::strftime (stamp, sizeof (stamp), "%Y-%m-%d %H:%M:%S", &tm);
        // Whatever a line quotes from outside stays one line of text on the operator's terminal.
        (logFile.is_open() ? (std::ostream&) logFile : std::cout) << stamp << "  " << qsv::logSafe (line, false) << std::endl;
    }

    int addUser (const qsv::CommandLine& c)
    {
        std::filesystem::create_directories (c.config.dataFolder);
        const auto store = qsv::openStore (c.config.database, c.config.dataFolder);
        if (! store->createUser (c.newUser))
        {
            std::cerr << "An account with this e-mail address exists already.\n";
            return 1;
        }
        std::cout << "Added " << c.newUser.email << " (" << c.newUser.role << ", subscription "
                  << (c.newUser.subscription.empty() ? "none" : c.newUser.subscription) << ", " << c.newUser.points << " points)\n";
        return 0;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto cmd = qsv::CommandLine::parse (std::vector<std::string> (argv + 1, argv + argc));
    if (! cmd.error.empty())
    {
        std::cerr << cmd.error << "\n\n"
                  << qsv::CommandLine::usage();
        return 2;
    }
    if (cmd.mode == qsv::CommandLine::Mode::help)
    {
        std::cout << qsv::CommandLine::usage();
        return 0;
    }
    if (cmd.mode == qsv::CommandLine::Mode::addUser)
    {
        try
        {
            return addUser (cmd);
        }
        catch (const std::exception& e)
        {
            std::cerr << "Could not add the user: " << e.what() << "\n";
            return 1;
        }
    }

    if (! cmd.logFile.empty())
    {
        logFile.open (cmd.logFile, std::ios::app);
        if (! logFile)
        {
            std::cerr << "Cannot write the log file " << cmd.logFile << "\n";
            return 1;
        }
    }

    // Buffers from 256 KB up (request bodies, decoded captures) are mapped and unmapped
    // by themselves rather than left in the heap after a burst of uploads: without a
    // fixed threshold glibc raises it after the first large free and keeps them.
    ::mallopt (M_MMAP_THRESHOLD, 256 * 1024);
    // Every connection is a descriptor: allow as many as the system lets this process.
    rlimit files {};
    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit (RLIMIT_NOFILE, &files);
    }

    // Signals are taken by a waiting thread rather than a handler, so that the
    // stop runs as ordinary code: every thread started from here inherits the mask.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    qsv::QuilloraService service (cmd.config, cmd.config.quiet ? qsv::QuilloraService::Log() : qsv::QuilloraService::Log (writeLog));
    std::string error;
    writeLog ("Quillora service starting, data folder " + cmd.config.dataFolder);
    if (! service.prepare (error))
    {
        std::cerr << "Could not start: " << error << "\n";
        return 1;
    }

    std::cout << qsv::DemoAccounts::describe (service.demoAccounts());
    writeLog ("Listening on " + cmd.config.publicBase (service.port()) + " (API under " + cmd.config.publicBase (service.port()) + "api/)");
    if (! cmd.portFile.empty())
    {
        const std::string temporary = cmd.portFile + ".part";
        std::ofstream (temporary) << service.port() << "\n";
        std::filesystem::rename (temporary, cmd.portFile);
    }

    std::thread signalWaiter ([&]
        {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        if (signal != 0)
            writeLog (std::string ("Stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        service.stop(); });

    service.run();
    // run() also returns when the server stops by itself; wake the waiter then.
    pthread_kill (signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    writeLog ("Stopped");
    return 0;
}
