#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

//==============================================================================
/** The parts of a multipart/form-data body, in the order they are written. */
struct QlsMultipartForm
{
    struct FilePart
    {
        juce::String name;
        juce::String filename;
        juce::String mimeType; // may be empty: the part then carries no Content-Type line
        juce::File file;
    };

    juce::String boundary;
    std::vector<std::pair<juce::String, juce::String>> fields;
    std::vector<FilePart> files;

    /** The lowercase hexadecimal form of a random 64-bit number. Any thread. */
    static juce::String makeBoundary();
};
