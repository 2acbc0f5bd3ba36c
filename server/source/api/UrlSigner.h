#pragma once

#include <cstdint>
#include <string>

namespace qsv
{

    /** Signs full-quality audio addresses: the plug-in downloads without a token, so
        the address itself carries who may fetch it and until when, with an HMAC over
        both under a secret only the service knows. */
    class UrlSigner
    {
    public:
        UrlSigner (std::string secret, int64_t lifetimeMs);

        /** Query string "u=<user>&e=<expiry>&s=<signature>" for the loop. */
        std::string query (const std::string& loopId, int64_t userId, int64_t nowMs) const;

        bool verify (const std::string& loopId, int64_t userId, int64_t expiresMs, const std::string& signature, int64_t nowMs) const;

    private:
        std::string signature (const std::string& loopId, int64_t userId, int64_t expiresMs) const;

        std::string secret;
        int64_t lifetimeMs;
    };

} // namespace qsv
