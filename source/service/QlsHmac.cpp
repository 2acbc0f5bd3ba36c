/*
 * Computes a keyed SHA-256 digest by hashing the message behind the key block mixed with one pad,
 * then that hash behind the key block mixed with the other; the hex form passes its texts' UTF-8
 * bytes to the byte form.
 */
#include "QlsHmac.h"

#include <juce_cryptography/juce_cryptography.h>

namespace qls
{
    juce::MemoryBlock hmacSha256 (const void* key, size_t keySize, const void* message, size_t messageSize)
    {
        constexpr size_t blockSize = 64;
        // Zero-filled, because a shorter key, or the 32-byte hash of a longer one, must be padded
        // with zeros to 64 bytes.
        juce::MemoryBlock k (blockSize, true);

        if (keySize > blockSize)
        {
            const auto hashed = juce::SHA256 (key, keySize).getRawData();
            k.copyFrom (hashed.getData(), 0, hashed.getSize());
        }
        else if (keySize > 0)
        {
            k.copyFrom (key, 0, keySize);
        }

        juce::MemoryBlock inner (blockSize + messageSize), outer (blockSize + 32);
        auto* kb = static_cast<const juce::uint8*> (k.getData());
        auto* ib = static_cast<juce::uint8*> (inner.getData());
        auto* ob = static_cast<juce::uint8*> (outer.getData());

        for (size_t i = 0; i < blockSize; ++i)
        {
            ib[i] = (juce::uint8) (kb[i] ^ 0x36);
            ob[i] = (juce::uint8) (kb[i] ^ 0x5c);
        }

        if (messageSize > 0)
            inner.copyFrom (message, (int) blockSize, messageSize);

        const auto innerHash = juce::SHA256 (inner).getRawData();
        outer.copyFrom (innerHash.getData(), (int) blockSize, innerHash.getSize());
        return juce::SHA256 (outer).getRawData();
    }

    juce::String hmacSha256Hex (const juce::String& key, const juce::String& message)
    {
        if (key.isEmpty() || message.isEmpty())
            return {};

        const auto mac = hmacSha256 (key.toRawUTF8(), key.getNumBytesAsUTF8(), message.toRawUTF8(), message.getNumBytesAsUTF8());
        // Group size 0 keeps spaces out, so the 32 bytes give exactly 64 digits.
        return juce::String::toHexString (mac.getData(), (int) mac.getSize(), 0).toLowerCase();
    }
}
