// QlsSessionDriver: takes one plug-in instance through a producer's session against a running
// Quillora service (scripts/main-job starts the local one). Exit status 0 when every step succeeded.

#include "SessionDriver.h"

#include <iostream>

namespace
{
    void usage()
    {
        std::cout << "QlsSessionDriver --api-base URL --web-base URL --email E [--accounts FILE] --out DIR [--bpm 120]\n"
                     "The password comes from the local service's demo-accounts.json (--accounts, after --email)\n"
                     "or from the environment variable QLS_DRIVER_PASSWORD, never from the command line.\n";
    }

    /** The password of `email` in the local service's list of demo accounts. */
    juce::String passwordFromAccounts (const juce::File& file, const juce::String& email)
    {
        // A missing or malformed file parses to a void value, so getArray() gives null and the
        // password comes back empty, which main() refuses with the usage text.
        const auto accounts = juce::JSON::parse (file);

        if (const auto* list = accounts.getArray())
            for (const auto& account : *list)
                if (account["email"].toString() == email)
                    return account["password"].toString();

        return {};
    }
}

int main (int argc, char* argv[])
{
    // Declared first so that JUCE's message loop exists before the driver and is torn down only
    // after it.
    juce::ScopedJuceInitialiser_GUI juce;
    SessionDriver::Options options;

    // Read before the arguments, so a later --accounts replaces this password, even with an empty
    // one when no account matches.
    if (const auto* fromEnvironment = std::getenv ("QLS_DRIVER_PASSWORD"))
        options.password = juce::String::fromUTF8 (fromEnvironment);

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Advancing i here makes the loop skip the value just taken. An option at the very end
        // yields an empty string: a trailing --bpm becomes 0.0 and fails the range check below.
        const auto next = [&]
        { return i + 1 < argc ? juce::String::fromUTF8 (argv[++i]) : juce::String(); };

        // Relative paths resolve against the working directory, while absolute ones are taken as
        // they are.
        if (arg == "--api-base")
            options.apiBase = next();
        else if (arg == "--web-base")
            options.webBase = next();
        else if (arg == "--email")
            options.email = next();
        else if (arg == "--accounts")
            options.password = passwordFromAccounts (juce::File::getCurrentWorkingDirectory().getChildFile (next()), options.email);
        else if (arg == "--out")
            options.outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--bpm")
            options.bpm = next().getDoubleValue();
        else
        {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }

    // Both tempo limits are exclusive: 20 is refused, 20.5 passes. Text that is no number reads as
    // 0 and is refused too.
    if (options.apiBase.isEmpty() || options.webBase.isEmpty() || options.email.isEmpty() || options.password.isEmpty()
        || options.outFolder == juce::File() || options.bpm <= 20.0 || options.bpm >= 500.0)
    {
        usage();
        return 2;
    }

    options.outFolder.createDirectory();
    return SessionDriver (options).run();
}
