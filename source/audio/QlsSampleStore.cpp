#include "QlsSampleStore.h"

#include "core/QlsFolders.h"
#include "core/QlsSafeFileName.h"
#include "service/QlsHttpRequest.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace
{
    constexpr int chunkBytes = 8192;
    constexpr juce::int64 recentUseMs = 60000;

    std::atomic<juce::int64> storeLimit { (juce::int64) defaultSampleStoreLimitMB * 1024 * 1024 };

    // The files being read, with how many readers each: a trim leaves them.
    std::mutex inUseLock;
    std::map<juce::String, int>& filesInUse()
    {
        static std::map<juce::String, int> files;
        return files;
    }

    bool isInUse (const juce::File& file)
    {
        const std::lock_guard<std::mutex> l (inUseLock);
        return filesInUse().count (file.getFullPathName()) > 0;
    }

    juce::File storeFolder() { return documentFolder ("cache").getChildFile ("sourceAudio"); }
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
        file.setLastModificationTime (juce::Time::getCurrentTime()); // used now: the last to go in a trim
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
    {
        // The new file is younger than a minute, so the trim leaves it.
        trimSampleStore (getSampleStoreLimit(), juce::Time::getCurrentTime());
        return file;
    }

    logLine ("Unexpected Issue getting Audio file (file missing) for " + loopId);
    return {};
}

//==============================================================================
void setSampleStoreLimit (juce::int64 bytes) { storeLimit.store (bytes); }
juce::int64 getSampleStoreLimit() { return storeLimit.load(); }

SampleFileInUse::SampleFileInUse (const juce::File& f)
    : file (f)
{
    const std::lock_guard<std::mutex> l (inUseLock);
    ++filesInUse()[file.getFullPathName()];
}

SampleFileInUse::~SampleFileInUse()
{
    const std::lock_guard<std::mutex> l (inUseLock);
    auto& files = filesInUse();
    const auto it = files.find (file.getFullPathName());
    if (it != files.end() && --it->second <= 0)
        files.erase (it);
}

SampleStoreTrim trimSampleStore (juce::int64 limitBytes, juce::Time now)
{
    SampleStoreTrim trim;

    if (limitBytes <= 0)
        return trim;

    struct Entry
    {
        juce::File file;
        juce::int64 bytes;
        juce::int64 used;
    };

    std::vector<Entry> entries;
    juce::int64 total = 0;

    // Temporary files of downloads under way are hidden (a leading dot) and are not the store's yet.
    for (const auto& entry : juce::RangedDirectoryIterator (storeFolder(), true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        if (entry.isHidden() || entry.getFile().getFileName().startsWithChar ('.'))
            continue;

        total += entry.getFileSize();
        entries.push_back ({ entry.getFile(), entry.getFileSize(), entry.getModificationTime().toMilliseconds() });
    }

    if (total <= limitBytes)
        return trim;

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
        { return a.used < b.used; });

    for (const auto& entry : entries)
    {
        if (total <= limitBytes)
            break;

        if (now.toMilliseconds() - entry.used < recentUseMs || isInUse (entry.file))
            continue;

        if (entry.file.deleteFile())
        {
            total -= entry.bytes;
            ++trim.files;
            trim.bytes += entry.bytes;
        }
    }

    if (trim.files > 0)
        logLine ("Sample store trimmed to its limit of " + juce::String (limitBytes / (1024 * 1024)) + " MB: removed "
            + juce::String (trim.files) + " files, " + juce::String (trim.bytes) + " bytes");

    return trim;
}
