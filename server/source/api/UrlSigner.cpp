/*
 * Builds and checks the signed query of an audio address. Both directions go through the same
 * signature method, so any change to the signed text affects new and already issued addresses
 * alike.
 */
#include "UrlSigner.h"

#include "../security/Crypto.h"

namespace qsv
{

    UrlSigner::UrlSigner (std::string s, int64_t lifetime)
        : secret (std::move (s)),
          lifetimeMs (lifetime)
    {
    }

    std::string UrlSigner::signature (const std::string& loopId, int64_t userId, int64_t expiresMs) const
    {
        // The separators keep the values apart: without them, user 1 with expiry 23 and user 12
        // with expiry 3 would sign the same text.
        return Crypto::hmacSha256Hex (secret, loopId + "|" + std::to_string (userId) + "|" + std::to_string (expiresMs));
    }

    std::string UrlSigner::query (const std::string& loopId, int64_t userId, int64_t nowMs) const
    {
        const int64_t expires = nowMs + lifetimeMs;
        return "u=" + std::to_string (userId) + "&e=" + std::to_string (expires) + "&s=" + signature (loopId, userId, expires);
    }

    bool UrlSigner::verify (const std::string& loopId, int64_t userId, int64_t expiresMs, const std::string& sig, int64_t nowMs) const
    {
        // An address still works in the millisecond it expires.
        if (expiresMs < nowMs)
            return false;
        // A constant-time comparison doesn't reveal through timing how much of a signature
        // matched.
        return Crypto::constantTimeEquals (signature (loopId, userId, expiresMs), sig);
    }

} // namespace qsv
