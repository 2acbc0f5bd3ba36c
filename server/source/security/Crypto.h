#pragma once

#include <string>

namespace qsv
{

    /** The few cryptographic primitives the service needs, on top of OpenSSL. */
    class Crypto
    {
    public:
        static std::string sha256Hex (const std::string& data);

        /** Lowercase hex HMAC-SHA256 of message under key (RFC 2104). The login check
            computes the same value the plug-in computes from the password. */
        static std::string hmacSha256Hex (const std::string& key, const std::string& message);

        /** Cryptographically random bytes, as lowercase hex (2 characters a byte). */
        static std::string randomHex (size_t bytes);

        /** Comparison whose time does not depend on where the texts differ. */
        static bool constantTimeEquals (const std::string& a, const std::string& b);
    };

} // namespace qsv
