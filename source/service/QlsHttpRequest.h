#pragma once

#include "service/QlsHttpResponse.h"
#include "service/QlsMultipartForm.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

/** The request command; the value is the index used in the request log. */
enum class HttpMethod : int
{
    GET = 0,
    HEAD,
    POST,
    PUT,
    DELETE,
    CONNECT,
    OPTIONS,
    TRACE,
    PATCH
};

/** The command's name as sent on the wire, or "UNKNOWN" for a value outside the enumeration. */
juce::String httpMethodName (HttpMethod method);

//==============================================================================
/** One exchange with the service: built, performed once, its body read once, then destroyed.

    Wraps an HTTP stream (JUCE's on macOS, on the system stack; QlsCurlStream on Linux) and writes every
    exchange to the log exactly once, as a block of labelled lines. The access token in the
    "token:" header is only ever logged masked.

    A request belongs to the thread that built it. perform() and the body reads block that thread
    for up to the connection timeout plus the transfer: background threads only, never the
    message or audio thread. When that thread (or the pool job it runs) is asked to exit while
    an exchange is open, the exchange is cancelled: perform() returns 0 and the body reads end,
    so closing an instance never waits on a slow service. An exchange begun after the request
    to exit still goes out, with a short limit: threads send their farewell calls that way.
*/
class QlsHttpRequest
{
public:
    static constexpr int connectionTimeoutMs = 15000;
    /** The limit of an exchange begun after its thread was asked to exit: well below the 5000 ms
        a thread's owner waits for it. */
    static constexpr int farewellTimeoutMs = 2000;
    static constexpr int maxRedirects = 5;
    static constexpr size_t loggedRequestBodyBytes = 512;

    /** Raw body, stored as given. */
    QlsHttpRequest (const juce::String& url, const juce::StringPairArray& parameters, const juce::StringArray& headers, const juce::MemoryBlock& body, HttpMethod method);

    /** Text body (UTF-8); adds "Content-Type: text/plain" unless a content type is given. */
    QlsHttpRequest (const juce::String& url, const juce::StringPairArray& parameters, const juce::StringArray& headers, const juce::String& body, HttpMethod method);

    /** As the text form; null gives an empty body. */
    QlsHttpRequest (const juce::String& url, const juce::StringPairArray& parameters, const juce::StringArray& headers, const char* body, HttpMethod method);

    /** POST of an application/x-www-form-urlencoded body built from the pairs in order. */
    QlsHttpRequest (const juce::String& url, const juce::StringPairArray& parameters, const juce::StringArray& headers, const juce::StringPairArray& formFields);

    /** POST of a multipart/form-data body; reads the file parts from disk now. */
    QlsHttpRequest (const juce::String& url, const juce::StringPairArray& parameters, const juce::StringArray& headers, const QlsMultipartForm& form);

    /** Logs the exchange if nothing has logged it yet. */
    ~QlsHttpRequest();

    //==============================================================================
    /** Sends the request and waits for the status and headers. Returns the status (0 when no
        connection was made), or -1 when called a second time. A status below 200 or above
        maxAcceptedStatus is logged at once, consuming the body. Background thread. */
    int perform (int maxAcceptedStatus);

    /** The body parsed as JSON, or null when the call failed, the content type is not JSON, the
        body is empty or does not parse. keysToRedact are masked in the log only. */
    nlohmann::json readJsonResponse (const juce::StringArray& keysToRedact = {});

    /** The rest of the body as text, or empty. */
    juce::String readResponseText();

    /** Writes the log block; info is the response body text or a short note. */
    void logExchange (const juce::String& info);

    //==============================================================================
    /** Suppresses both bodies in the log: set for exchanges that carry credentials. */
    void setSensitive (bool shouldBeSensitive) noexcept { sensitive = shouldBeSensitive; }
    bool isSensitive() const noexcept { return sensitive; }
    bool isLogged() const noexcept { return logged; }

    /** Null before perform(). */
    QlsHttpResponse* getResponse() const noexcept { return response.get(); }
    juce::InputStream* getResponseStream() const noexcept { return response != nullptr ? response->stream.get() : nullptr; }

    const juce::String& getUrl() const noexcept { return url; }
    const juce::StringArray& getHeaders() const noexcept { return headers; }
    const juce::MemoryBlock& getBody() const noexcept { return body; }
    HttpMethod getMethod() const noexcept { return method; }

    //==============================================================================
    /** Form escaping: ASCII letters and digits and the mode's legal characters stay, every other
        UTF-8 byte becomes "%" and two upper-case hex digits. Keys use the path set ",$_-.*!'",
        values the parameter set "_-.~". */
    static juce::String escapeForForm (const juce::String& text, bool isParameter);

    /** The form body for the pairs in order: key=value joined with "&". */
    static juce::String encodeFormBody (const juce::StringPairArray& fields);

    /** The exact multipart/form-data bytes of a form. */
    static juce::MemoryBlock encodeMultipartBody (const QlsMultipartForm& form);

    /** The access token as the log shows it: its first characters and an ellipsis. */
    static juce::String maskToken (const juce::String& token);

private:
    void addContentTypeIfMissing (const juce::String& line);
    juce::String extraHeaderBlock() const;
    juce::String restOfStream();
    void writeLogLine (const juce::String& line) const;

    juce::String url;
    juce::StringPairArray parameters { true };
    juce::StringArray headers;
    juce::MemoryBlock body;
    HttpMethod method = HttpMethod::GET;
    /** Cancels the stream when the performing thread or pool job is signalled to exit. */
    class ExitCanceller : private juce::Thread::Listener
    {
    public:
        explicit ExitCanceller (std::function<void()> cancelStream);
        ~ExitCanceller() override;

    private:
        void exitSignalSent() override;

        std::function<void()> cancel;
        juce::ThreadPoolJob* job = nullptr;
        juce::Thread* thread = nullptr;
    };

    std::unique_ptr<QlsHttpResponse> response;
    std::unique_ptr<ExitCanceller> exitCanceller; // declared after response, so gone before its stream
    bool logged = false;
    bool sensitive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsHttpRequest)
};
