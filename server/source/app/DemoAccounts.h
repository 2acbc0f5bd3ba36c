#pragma once

#include "../store/ServiceStore.h"

#include <string>
#include <vector>

namespace qsv
{

    /** The accounts every fresh data folder starts with, one per situation the
        plug-in must handle. The guest account's password is fixed because the
        plug-in's guest button has it built in; the others are random per data
        folder. The list is written owner-only to demo-accounts.json. */
    class DemoAccounts
    {
    public:
        static constexpr const char* guestEmail = "guest@quillora.local";
        static constexpr const char* guestPassword = "quillora-guest";

        /** Creates the missing demo accounts and returns all of them; only those made
            now carry their password (every one is in demo-accounts.json). */
        static std::vector<UserRecord> seed (ServiceStore& store, const std::string& dataFolder);

        /** Human-readable lines for the start-up banner. */
        static std::string describe (const std::vector<UserRecord>& accounts);
    };

} // namespace qsv
