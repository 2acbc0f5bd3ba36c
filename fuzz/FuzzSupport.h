#pragma once

#include "service/QlsJson.h"

#include <cstddef>
#include <cstdint>

/** The libFuzzer entry points each target defines. */
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace qls::fuzz
{
    /** Swallows the decoders' log lines: printing them would slow the fuzzer down. */
    struct SilentLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    inline void installSilentLogger()
    {
        static SilentLogger logger;
        juce::Logger::setCurrentLogger (&logger);
    }

    /** The input as a reply body would arrive: text, parsed the way the request layer parses it. */
    inline qls::json::Json parseInput (const uint8_t* data, size_t size)
    {
        juce::String error;
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
        return qls::json::parse (text, error);
    }
}
