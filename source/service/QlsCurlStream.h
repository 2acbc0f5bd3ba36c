#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

using CURL = void;
using CURLM = void;
struct curl_slist;

//==============================================================================
/** An HTTP exchange on libcurl, read as a stream: what QlsHttpRequest speaks through on Linux.

    It sends what JUCE's URL stream sends (the same request line, headers and body for the same
    URL and settings, so the service sees no difference) but waits on curl's own sockets and
    timers. JUCE's Linux stream sleeps 100 ms before its first transfer step, because curl has no
    socket yet at that point, and every call to the service paid that before a byte was sent.

    The builder calls come before connect(). connect() and the reads belong to one thread;
    cancel() may come from any thread while they run, and ends them at once.
*/
class QlsCurlStream final : public juce::InputStream
{
public:
    /** As juce::WebInputStream: with addParametersToBody, the URL's parameters travel in the
        body, ahead of its POST data, and the request has a body even when both are empty. */
    QlsCurlStream (const juce::URL& url, bool addParametersToBody);
    ~QlsCurlStream() override;

    QlsCurlStream& withExtraHeaders (const juce::String& headerLines);
    QlsCurlStream& withCustomRequestCommand (const juce::String& command);
    QlsCurlStream& withConnectionTimeout (int milliseconds);
    QlsCurlStream& withNumRedirectsToFollow (int redirects);

    /** Sends the request and waits until the body's first bytes have arrived or the exchange is
        over. False only when the exchange could not begin or was cancelled; a failed transfer
        returns true with isError() set, as JUCE's stream does. The listener is not used. */
    bool connect (juce::WebInputStream::Listener* listener = nullptr);

    /** Ends the exchange from any thread: connect() and the reads return what they have. */
    void cancel();

    /** cancel() as a function that stays safe to call after the stream is gone, for whoever may
        cancel from another thread while the stream's owner lets it go. */
    std::function<void()> canceller() const;

    int getStatusCode() const noexcept { return statusCode; }
    juce::StringPairArray getResponseHeaders() const;
    bool isError() const noexcept { return failed; }

    //==============================================================================
    juce::int64 getTotalLength() override { return contentLength; }
    bool isExhausted() override;
    int read (void* destination, int bytes) override;
    juce::int64 getPosition() override { return position; }
    /** Forward only: skips what lies between; going back is refused. */
    bool setPosition (juce::int64 newPosition) override;

private:
    /** One round of transfer: waits on curl's sockets (or its timers, or a cancel) and lets it
        work. Sets finished when the exchange is over. */
    void step();
    void finishWith (int curlResult);

    static size_t receiveBody (char* data, size_t size, size_t count, void* self);
    static size_t receiveHeader (char* data, size_t size, size_t count, void* self);

    juce::URL url;
    bool parametersInBody;
    juce::String requestHeaders, command;
    int timeoutMs = 0, maxRedirects = 5;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    juce::MemoryBlock requestBody;
    std::string address, userAgent;

    juce::MemoryBlock received;
    size_t receivedStart = 0;
    juce::String responseHeaders;
    juce::int64 position = 0, contentLength = -1;
    int statusCode = 0;
    bool started = false, finished = false, failed = false;

    // What a cancel from another thread touches; the stream lets go of its curl handle here, under
    // the lock, before it cleans it up.
    struct CancelLine
    {
        std::mutex lock;
        CURLM* multi = nullptr;
        std::atomic<bool> cancelled { false };

        void cancel();
    };

    const std::shared_ptr<CancelLine> cancelLine = std::make_shared<CancelLine>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsCurlStream)
};
