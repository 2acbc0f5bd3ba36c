// Without clang's libFuzzer, each target is built as a replay program: it feeds every corpus
// file to the target, and with it every prefix and a few byte-level variants, so that a normal
// test run exercises the decoders on broken input too.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
    void runOne (const juce::MemoryBlock& input)
    {
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (input.getData()), input.getSize());
    }

    int replay (const juce::MemoryBlock& seed)
    {
        int runs = 0;
        const auto* bytes = static_cast<const uint8_t*> (seed.getData());

        for (size_t n = 0; n <= seed.getSize(); ++n, ++runs)
            runOne (juce::MemoryBlock (bytes, n));

        // Every byte in turn replaced by characters that change the JSON's shape.
        for (size_t i = 0; i < seed.getSize(); ++i)
        {
            for (const char c : { '"', '[', '{', '0', 't', '\0', '\xff' })
            {
                juce::MemoryBlock variant (seed);
                static_cast<char*> (variant.getData())[i] = c;
                runOne (variant);
                ++runs;
            }
        }

        return runs;
    }
}

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    int runs = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::Array<juce::File> files;

        if (path.isDirectory())
            files = path.findChildFiles (juce::File::findFiles, false);
        else
            files.add (path);

        for (const auto& f : files)
        {
            juce::MemoryBlock seed;

            if (! f.loadFileAsData (seed))
            {
                std::cerr << "cannot read " << f.getFullPathName() << "\n";
                return 1;
            }

            runs += replay (seed);
        }
    }

    std::cout << runs << " inputs replayed\n";
    return runs > 0 ? 0 : 1;
}
