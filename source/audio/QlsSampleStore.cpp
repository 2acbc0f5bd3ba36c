#include "QlsSampleStore.h"

#include "core/QlsFolders.h"
#include "core/QlsSafeFileName.h"
#include "service/QlsHttpRequest.h"

namespace
{
    constexpr int chunkBytes = 8192;
    constexpr int fileBufferBytes = 16384;

    void logLine (const juce::String& text) { juce::Logger::writeToLog (text); }

    enum class CopyResult
    {
        complete,
        stopped,
        failed
    };

    /** Copies the body into `file` chunk by chunk; the thread may stop it between chunks. */
    CopyResult copyBody (juce::InputStream& body, const juce::File& file, juce::int64& written)
    {
        juce::FileOutputStream out (file, fileBufferBytes);

        if (out.failedToOpen())
            return CopyResult::failed;

        juce::HeapBlock<char> chunk (chunkBytes);

        while (! body.isExhausted())
        {
            const auto got = body.read (chunk.get(), chunkBytes);

            if (got <= 0)
                break;

            if (! out.write (chunk.get(), (size_t) got))
                return CopyResult::failed;

            written += got;

            if (juce::Thread::currentThreadShouldExit())
                return CopyResult::stopped;
        }

        out.flush();
        return out.getStatus().wasOk() ? CopyResult::complete : CopyResult::failed;
    }
}

//==============================================================================
juce::File sampleStoreFile (const juce::String& loopId, bool owned)
{
    auto folder = documentFolder ("cache").getChildFile ("sourceAudio");
    ensureDirectory (folder);
    folder = folder.getChildFile (owned ? "hq" : "preview");
    ensureDirectory (folder);

    // One file per loop id: the one-to-one name, and the extension added rather than put in
    // place of an ending of the id ("loop.1" and "loop.2" would otherwise share "loop.ogg").
    return folder.getChildFile (qls::uniqueSafeFileName (loopId) + (owned ? ".wav" : ".ogg"));
}

juce::File fetchSampleFile (const juce::String& loopId, bool owned, const juce::String& audioUrl)
{
    const auto file = sampleStoreFile (loopId, owned);

    if (file.existsAsFile())
    {
        logLine ("Getting file from cache " + loopId);
        return file;
    }

    logLine ("Loading file from API " + loopId);

    QlsHttpRequest request (audioUrl, {}, {}, juce::MemoryBlock(), HttpMethod::GET);

    if (request.perform (299) != 200)
    {
        logLine ("File load failed for " + loopId);
        return {};
    }

    auto* response = request.getResponse();
    logLine ("URL                 :  " + response->finalUrl.toString (true));
    logLine ("Call Duration       :  " + juce::String (response->durationMs) + "ms");

    // Taken out of the response so that a download stopped early is not read to its end when
    // the request goes.
    const std::unique_ptr<juce::InputStream> body = std::move (response->stream);
    juce::int64 written = 0;

    if (body != nullptr)
    {
        // A download that stops early must never lie at the final path, where the next call
        // would take it for complete; the temporary file is deleted unless it is renamed.
        const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
        const auto result = copyBody (*body, temporary.getFile(), written);
        const auto expected = body->getTotalLength();

        request.logExchange (juce::String (written) + " bytes of audio written to the sample store");

        if (result == CopyResult::complete && (expected < 0 || expected == written))
            temporary.overwriteTargetFileWithTemporary();
    }
    else
    {
        request.logExchange ("Null Response");
    }

    if (file.existsAsFile())
        return file;

    logLine ("Unexpected Issue getting Audio file (file missing) for " + loopId);
    return {};
}
