/*
 * Runs one HTTP exchange on a curl easy handle driven through a multi handle, with no thread of
 * its own. connect() builds the request, then it and read() call step() until bytes collect in
 * `received` or the exchange has finished; curl fills that buffer and the header text through the
 * two static callbacks during those steps. Another thread reaches the exchange only through the
 * shared CancelLine, whose flag the stepping thread checks. Settings count only when made before
 * connect(), which refuses to run again once started.
 */
#include "QlsCurlStream.h"

#include <curl/curl.h>

#include <mutex>

namespace
{
    // The longest one wait on the sockets lasts; curl's own timers and cancel() wake it sooner.
    constexpr int longestWaitMs = 1000;

    void initialiseCurlOnce()
    {
        // Streams may be made on several threads at once; call_once holds the others back until
        // the global setup has finished.
        static std::once_flag once;
        std::call_once (once, []
            { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }
}

//==============================================================================
QlsCurlStream::QlsCurlStream (const juce::URL& u, bool addParametersToBody)
    : url (u),
      parametersInBody (addParametersToBody)
{
    initialiseCurlOnce();
    multi = curl_multi_init();
    easy = curl_easy_init();
    cancelLine->multi = multi;
}

QlsCurlStream::~QlsCurlStream()
{
    {
        // Detaching under the lock means a canceller still held elsewhere either completes its
        // wakeup first or finds null, and so never wakes a handle cleaned up below.
        const std::scoped_lock hold (cancelLine->lock);
        cancelLine->multi = nullptr;
    }

    // The easy handle has to leave the multi handle before either is cleaned up; it was added only
    // when started is set.
    if (multi != nullptr && easy != nullptr && started)
        curl_multi_remove_handle (multi, easy);

    if (easy != nullptr)
        curl_easy_cleanup (easy);

    if (multi != nullptr)
        curl_multi_cleanup (multi);

    // curl uses this list without copying it, so it is freed after the easy handle.
    if (headerList != nullptr)
        curl_slist_free_all (headerList);
}

QlsCurlStream& QlsCurlStream::withExtraHeaders (const juce::String& headerLines)
{
    // Keeps separately added blocks apart: "A: 1" followed by "B: 2" becomes two lines, not "A:
    // 1B: 2".
    if (requestHeaders.isNotEmpty() && ! requestHeaders.endsWithChar ('\n'))
        requestHeaders << "\r\n";

    requestHeaders << headerLines;
    return *this;
}

QlsCurlStream& QlsCurlStream::withCustomRequestCommand (const juce::String& c)
{
    command = c;
    return *this;
}

QlsCurlStream& QlsCurlStream::withConnectionTimeout (int milliseconds)
{
    timeoutMs = milliseconds;
    return *this;
}

QlsCurlStream& QlsCurlStream::withNumRedirectsToFollow (int redirects)
{
    maxRedirects = redirects;
    return *this;
}

//==============================================================================
bool QlsCurlStream::connect (juce::WebInputStream::Listener*)
{
    // The cancelled flag is never cleared, so a cancel made before connect() still stops it here.
    if (started || multi == nullptr || easy == nullptr || cancelLine->cancelled.load())
        return false;

    // The request JUCE's stream makes of the same URL: parameters in the body (form-encoded)
    // ahead of the POST data, a form content type unless one is given, and a body whenever the
    // parameters go there.
    address = url.toString (! parametersInBody).toStdString();
    const auto postData = url.getPostDataAsMemoryBlock();
    const auto hasBody = parametersInBody || ! postData.isEmpty();

    if (hasBody)
    {
        if (parametersInBody && url.getParameterNames().size() > 0)
        {
            // Leaves the bare pairs: "?a=1&b=2#top" becomes "a=1&b=2".
            const auto query = url.getQueryString().fromFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
            requestBody.append (query.toRawUTF8(), query.getNumBytesAsUTF8());
        }

        requestBody.append (postData.getData(), postData.getSize());

        if (! requestHeaders.containsIgnoreCase ("Content-Type"))
            withExtraHeaders ("Content-Type: application/x-www-form-urlencoded\r\n");
    }

    // curl would otherwise ask a large upload's server to confirm first, and wait a second for
    // an answer our service never sends.
    withExtraHeaders ("Expect:\r\n");

    // curl takes one list entry per header, without line ending. An entry with nothing after its
    // colon, like "Expect:", removes the header curl would add itself.
    for (const auto& line : juce::StringArray::fromLines (requestHeaders))
        if (line.trim().isNotEmpty())
            headerList = curl_slist_append (headerList, line.trim().toRawUTF8());

    const auto* version = curl_version_info (CURLVERSION_NOW);
    userAgent = std::string ("curl/") + (version != nullptr ? version->version : "");
    const auto defaultCommand = hasBody ? "POST" : "GET";

    curl_easy_setopt (easy, CURLOPT_URL, address.c_str());
    // Keeps curl from using signals for its timeouts, which would not suit a process with many
    // threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maxRedirects);
    // Holds redirects to HTTP as well, so an answer cannot send the transfer on to a local file or
    // another protocol.
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &QlsCurlStream::receiveBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &QlsCurlStream::receiveHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);

    if (hasBody)
    {
        // curl does not copy the body, so requestBody must stay unchanged until the transfer is
        // over. The explicit size lets it contain zero bytes, and an empty body passes "" because
        // null would make curl ask a read callback for the data.
        curl_easy_setopt (easy, CURLOPT_POST, 1L);
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) requestBody.getSize());
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, requestBody.isEmpty() ? "" : requestBody.getData());
    }

    // A custom command only replaces the verb: "PUT" with a body still uses the POST setup above.
    if (command.isNotEmpty() && command != defaultCommand)
    {
        curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, command.toRawUTF8());

        // A HEAD answer has no body to wait for.
        if (command == "HEAD")
            curl_easy_setopt (easy, CURLOPT_NOBODY, 1L);
    }

    if (timeoutMs > 0)
    {
        // As JUCE's stream: the limit covers the connection, and a transfer that stalls (under
        // 100 bytes a second) for as long.
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) timeoutMs);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
        // Rounded up to whole seconds, so 1500 ms gives 2 and 1 ms gives 1; a 0 would switch the
        // stall check off.
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) ((timeoutMs + 999) / 1000));
    }

    if (curl_multi_add_handle (multi, easy) != CURLM_OK)
        return false;

    started = true;

    // An answer without a body leaves this loop through finished.
    while (! finished && received.getSize() == receivedStart)
        step();

    if (cancelLine->cancelled.load())
        return false;

    long code = 0;

    if (curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
        statusCode = (int) code;

    // Stays -1 when the server announces no length.
    curl_off_t length = -1;

    if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        contentLength = length;

    return true;
}

void QlsCurlStream::cancel()
{
    cancelLine->cancel();
}

std::function<void()> QlsCurlStream::canceller() const
{
    // The copied shared pointer keeps the CancelLine alive after the stream; by then multi is null
    // and the call merely sets the flag.
    return [line = cancelLine]
    { line->cancel(); };
}

void QlsCurlStream::CancelLine::cancel()
{
    // The flag is set before the wakeup, so the woken thread finds it at its next step.
    const std::scoped_lock hold (lock);
    cancelled.store (true);

    if (multi != nullptr)
        curl_multi_wakeup (multi);
}

void QlsCurlStream::step()
{
    if (cancelLine->cancelled.load())
    {
        finishWith (CURLE_ABORTED_BY_CALLBACK);
        return;
    }

    int running = 0;

    if (curl_multi_perform (multi, &running) != CURLM_OK)
    {
        finishWith (CURLE_FAILED_INIT);
        return;
    }

    int queued = 0;

    while (auto* message = curl_multi_info_read (multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            finishWith (message->data.result);

    // With nothing running and no result message, the exchange still has to end, or the callers
    // would loop forever.
    if (! finished && running == 0)
        finishWith (CURLE_OK);

    // Waits only when the round brought nothing to read: curl's own timers bound the wait, so a
    // transfer that has just begun goes on at once.
    if (! finished && received.getSize() == receivedStart)
        curl_multi_poll (multi, nullptr, 0, longestWaitMs, nullptr);
}

void QlsCurlStream::finishWith (int curlResult)
{
    finished = true;
    // A failure sticks: a later CURLE_OK cannot clear it.
    failed = failed || curlResult != CURLE_OK || cancelLine->cancelled.load();
}

juce::StringPairArray QlsCurlStream::getResponseHeaders() const
{
    // As JUCE's streams give them: the status line left out, repeated names joined by commas.
    juce::StringPairArray pairs;
    const auto lines = juce::StringArray::fromLines (responseHeaders);

    for (int i = 1; i < lines.size(); ++i)
    {
        if (! lines[i].contains (": "))
            continue;

        const auto name = lines[i].upToFirstOccurrenceOf (": ", false, false);
        const auto value = lines[i].fromFirstOccurrenceOf (": ", false, false);
        // Two lines "X: a" and "X: b" give "a,b".
        const auto previous = pairs[name];
        pairs.set (name, previous.isNotEmpty() ? previous + "," + value : value);
    }

    return pairs;
}

//==============================================================================
bool QlsCurlStream::isExhausted()
{
    // The transfer may be over while bytes still wait in the buffer.
    return finished && received.getSize() == receivedStart;
}

int QlsCurlStream::read (void* destination, int bytes)
{
    if (bytes <= 0 || ! started)
        return 0;

    int done = 0;

    while (done < bytes)
    {
        // Blocks until the request is filled or the exchange ends, so a short count means the end.
        if (received.getSize() == receivedStart)
        {
            if (finished)
                break;

            step();
            continue;
        }

        const auto count = juce::jmin ((size_t) (bytes - done), received.getSize() - receivedStart);

        // A null destination discards the bytes, which is how setPosition() skips.
        if (destination != nullptr)
            std::memcpy (static_cast<char*> (destination) + done, static_cast<const char*> (received.getData()) + receivedStart, count);

        receivedStart += count;
        done += (int) count;

        // The buffer is emptied as it is read, so a long download holds only what is in flight.
        if (receivedStart == received.getSize())
        {
            received.setSize (0);
            // Goes back together with the size, since equal values are what marks the buffer as
            // empty.
            receivedStart = 0;
        }
    }

    position += done;
    return done;
}

bool QlsCurlStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < position)
        return false;

    // Skipping from 0 to 100000 reads 65536 and then 34464 bytes; a read of 0 means the body ended
    // before the target.
    while (position < newPosition)
        if (read (nullptr, (int) juce::jmin ((juce::int64) 65536, newPosition - position)) == 0)
            return false;

    return true;
}

//==============================================================================
size_t QlsCurlStream::receiveBody (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<QlsCurlStream*> (self);

    // Taking fewer bytes than offered makes curl abort the transfer with an error.
    if (stream.cancelLine->cancelled.load())
        return 0;

    stream.received.append (data, size * count);
    return size * count;
}

size_t QlsCurlStream::receiveHeader (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<QlsCurlStream*> (self);
    // curl hands over one whole header line per call, not null-terminated, hence the explicit
    // length.
    const auto line = juce::String::fromUTF8 (data, (int) (size * count));

    // A new status line begins the headers of the next answer (after a redirect or a 100).
    if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
        stream.responseHeaders.clear();

    stream.responseHeaders += line;
    return size * count;
}
