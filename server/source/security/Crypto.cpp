/*
 * Wraps OpenSSL's hashing, random bytes and comparison for std::string, with binary results turned
 * into lowercase hex by toHex().
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace qsv
{

    namespace
    {
        std::string toHex (const unsigned char* data, size_t size)
        {
            static const char* digits = "0123456789abcdef";
            std::string out;
            out.reserve (size * 2);
            for (size_t i = 0; i < size; ++i)
            {
                // High half first, with leading zeros kept: byte 15 becomes "0f".
                out += digits[data[i] >> 4];
                out += digits[data[i] & 15];
            }
            return out;
        }
    } // namespace

    std::string Crypto::sha256Hex (const std::string& data)
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256 ((const unsigned char*) data.data(), data.size(), digest);
        return toHex (digest, sizeof (digest));
    }

    std::string Crypto::hmacSha256Hex (const std::string& key, const std::string& message)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        // HMAC() fills in the digest's real length, 32 bytes for SHA-256, while the buffer has
        // room for the longest digest.
        unsigned int length = 0;
        HMAC (EVP_sha256(), key.data(), (int) key.size(), (const unsigned char*) message.data(), message.size(), digest,
            &length);
        return toHex (digest, length);
    }

    std::string Crypto::randomHex (size_t bytes)
    {
        std::vector<unsigned char> buffer (bytes);
        // Only 1 means success. Throwing keeps the zero-filled buffer from being handed out as
        // random.
        if (RAND_bytes (buffer.data(), (int) bytes) != 1)
            throw std::runtime_error ("no random bytes available");
        return toHex (buffer.data(), bytes);
    }

    bool Crypto::constantTimeEquals (const std::string& a, const std::string& b)
    {
        // CRYPTO_memcmp reads the same number of bytes from both, so lengths must agree first; a
        // difference in length does show in the time.
        if (a.size() != b.size())
            return false;
        return CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
    }

} // namespace qsv
