#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace qls::test
{
    /** The local Quillora service (server/) run as a child process on a free loopback port, with
        a data folder of its own and the small loop library. Tests that need it skip themselves
        when the build has no service (QLS_BUILD_SERVER off).

        The first start in a test run generates the library into a template folder; later starts
        copy it, so each service begins from the same state within a second. */
    class LocalService
    {
    public:
        LocalService();
        ~LocalService();

        /** True once the service listens. */
        bool isRunning() const noexcept { return pid > 0 && portNumber > 0; }

        static bool isAvailable();

        int port() const noexcept { return portNumber; }
        juce::String webBase() const { return "http://127.0.0.1:" + juce::String (portNumber) + "/"; }
        juce::String apiBase() const { return webBase() + "api/"; }

        /** A demo account's generated password, from the service's demo-accounts.json. */
        juce::String password (const juce::String& email) const;

        /** Ends the service at once (SIGKILL), as a crash or a pulled cable would. */
        void kill();

        /** Ends the service cleanly (SIGTERM) and waits for it. */
        void stop();

        const juce::File& dataFolder() const noexcept { return data; }

    private:
        struct Template
        {
        };

        /** An object that starts nothing by itself: the one that makes the template. */
        explicit LocalService (Template) {}

        bool start (const juce::File& dataFolder, const juce::File& portFile);

        juce::File folder;
        juce::File data;
        pid_t pid = -1;
        int portNumber = 0;
    };
}
