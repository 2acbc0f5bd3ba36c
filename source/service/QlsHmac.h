#pragma once

#include <juce_core/juce_core.h>

namespace qls
{
    /** HMAC-SHA256 (RFC 2104: 64-byte blocks, longer keys hashed first, pads 0x36 and 0x5C). */
    juce::MemoryBlock hmacSha256 (const void* key, size_t keySize, const void* message, size_t messageSize);

    /** The 64 lowercase hex digits of HMAC-SHA256 over the UTF-8 bytes of key and message; empty
        when either is empty. Any thread. */
    juce::String hmacSha256Hex (const juce::String& key, const juce::String& message);
}
