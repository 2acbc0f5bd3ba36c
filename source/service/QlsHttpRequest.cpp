#include "QlsHttpRequest.h"

#include "core/QlsRandom.h"
#include "service/QlsJson.h"

// JUCE's Linux stream sleeps 100 ms before its first transfer step; the system stack on macOS
// has no such wait.
#if JUCE_LINUX
# include "service/QlsCurlStream.h"
using Transport = QlsCurlStream;
#else
using Transport = juce::WebInputStream;
#endif

namespace
{
    juce::String utf8Text (const char* text)
    {
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
    }

    juce::MemoryBlock utf8Bytes (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    bool isHeaderLine (const juce::String& line, const char* name)
    {
        return line.startsWithIgnoreCase (name);
    }
}

//==============================================================================
juce::String httpMethodName (HttpMethod method)
{
    static const char* const names[] = { "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH" };
    const auto index = static_cast<int> (method);

    if (index < 0 || index >= (int) std::size (names))
        return "UNKNOWN";

    return names[index];
}

juce::String QlsMultipartForm::makeBoundary()
{
    return juce::String::toHexString (qls::withSystemRandom ([] (juce::Random& r)
                                          { return r.nextInt64(); }))
        .toLowerCase();
}

//==============================================================================
QlsHttpRequest::QlsHttpRequest (const juce::String& u, const juce::StringPairArray& p, const juce::StringArray& h, const juce::MemoryBlock& b, HttpMethod m)
    : url (u),
      headers (h),
      body (b),
      method (m)
{
    parameters.addArray (p);
}

QlsHttpRequest::QlsHttpRequest (const juce::String& u, const juce::StringPairArray& p, const juce::StringArray& h, const juce::String& b, HttpMethod m)
    : QlsHttpRequest (u, p, h, utf8Bytes (b), m)
{
    addContentTypeIfMissing ("Content-Type: text/plain");
}

QlsHttpRequest::QlsHttpRequest (const juce::String& u, const juce::StringPairArray& p, const juce::StringArray& h, const char* b, HttpMethod m)
    : QlsHttpRequest (u, p, h, utf8Text (b), m)
{
}

QlsHttpRequest::QlsHttpRequest (const juce::String& u, const juce::StringPairArray& p, const juce::StringArray& h, const juce::StringPairArray& formFields)
    : QlsHttpRequest (u, p, h, utf8Bytes (encodeFormBody (formFields)), HttpMethod::POST)
{
    addContentTypeIfMissing ("Content-Type: application/x-www-form-urlencoded");
}

QlsHttpRequest::QlsHttpRequest (const juce::String& u, const juce::StringPairArray& p, const juce::StringArray& h, const QlsMultipartForm& form)
    : QlsHttpRequest (u, p, h, encodeMultipartBody (form), HttpMethod::POST)
{
    addContentTypeIfMissing ("Content-Type: multipart/form-data; boundary=" + form.boundary + "\r\n");
}

QlsHttpRequest::~QlsHttpRequest()
{
    if (logged)
        return;

    if (response != nullptr && response->stream != nullptr)
        logExchange (restOfStream());
    else
        logExchange ("Null Response");
}

void QlsHttpRequest::addContentTypeIfMissing (const juce::String& line)
{
    for (const auto& h : headers)
        if (isHeaderLine (h, "Content-Type:"))
            return;

    headers.add (line);
}

//==============================================================================
juce::String QlsHttpRequest::escapeForForm (const juce::String& text, bool isParameter)
{
    const juce::String legal (isParameter ? "_-.~" : ",$_-.*!'");
    const auto* bytes = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();
    juce::String result;
    result.preallocateBytes (numBytes * 3);

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = static_cast<unsigned char> (bytes[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c < 0x80 && legal.containsChar ((juce::juce_wchar) c));

        if (keep)
        {
            result << (char) c;
        }
        else
        {
            result << '%' << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
        }
    }

    return result;
}

juce::String QlsHttpRequest::encodeFormBody (const juce::StringPairArray& fields)
{
    juce::String result;

    for (int i = 0; i < fields.size(); ++i)
    {
        if (i > 0)
            result << '&';

        result << escapeForForm (fields.getAllKeys()[i], false) << '=' << escapeForForm (fields.getAllValues()[i], true);
    }

    return result;
}

juce::MemoryBlock QlsHttpRequest::encodeMultipartBody (const QlsMultipartForm& form)
{
    juce::MemoryOutputStream out;
    out << "--" << form.boundary;

    for (const auto& [name, value] : form.fields)
        out << "\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
            << value << "\r\n--" << form.boundary;

    for (const auto& part : form.files)
    {
        out << "\r\nContent-Disposition: form-data; name=\"" << part.name << "\"; filename=\"" << part.filename << "\"\r\n";

        if (part.mimeType.isNotEmpty())
            out << "Content-Type: " << part.mimeType << "\r\n";

        out << "Content-Transfer-Encoding: binary\r\n\r\n";

        // A file that cannot be opened leaves its part empty; the service refuses it.
        juce::FileInputStream in (part.file);

        if (in.openedOk())
            out.writeFromInputStream (in, -1);

        out << "\r\n--" << form.boundary;
    }

    out << "--\r\n";
    return out.getMemoryBlock();
}

//==============================================================================
juce::String QlsHttpRequest::extraHeaderBlock() const
{
    // Lines without a name or a value (a bare "token:" when there is no token) are left out.
    juce::String block;

    for (const auto& line : headers)
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();

        if (! line.containsChar (':') || name.isEmpty() || value.isEmpty())
            continue;

        block << name << ": " << value << "\r\n";
    }

    return block;
}

//==============================================================================
QlsHttpRequest::ExitCanceller::ExitCanceller (std::function<void()> cancelStream)
    : cancel (std::move (cancelStream))
{
    // A pool job's exchange listens to its thread too: one begun after the job was asked to exit
    // (a farewell call) must still end when the pool stops its threads, or the pool, waiting on a
    // service that does not answer, would kill the thread mid-call and take the host with it.
    if ((job = juce::ThreadPoolJob::getCurrentThreadPoolJob()) != nullptr)
        job->addListener (this);
    if ((thread = juce::Thread::getCurrentThread()) != nullptr)
        thread->addListener (this);
}

QlsHttpRequest::ExitCanceller::~ExitCanceller()
{
    // Removal waits for a call to exitSignalSent() that is under way on another thread.
    if (job != nullptr)
        job->removeListener (this);
    if (thread != nullptr)
        thread->removeListener (this);
}

void QlsHttpRequest::ExitCanceller::exitSignalSent()
{
    cancel();
}

//==============================================================================
int QlsHttpRequest::perform (int maxAcceptedStatus)
{
    if (response != nullptr)
        return -1;

    response = std::make_unique<QlsHttpResponse>();

    // createWithoutParsing keeps a query string in the address: a parsed one would travel in the body.
    auto finalUrl = juce::URL::createWithoutParsing (url).withParameters (parameters);

    if (! body.isEmpty())
        finalUrl = finalUrl.withPOSTData (body);

    response->finalUrl = finalUrl;

    // The stream is built here rather than by URL::createInputStream so that it exists before the
    // connection starts and can be cancelled while it waits.
    auto stream = std::make_unique<Transport> (finalUrl, true);

    if (const auto extra = extraHeaderBlock(); extra.isNotEmpty())
        stream->withExtraHeaders (extra);

    // An exchange begun after its thread was asked to exit (a farewell call) cannot be cancelled
    // by that request, so it gets a short limit instead: its thread must end before the owner
    // stops waiting and kills it, which would take the host down.
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const auto exitRequested = [job]
    { return (job != nullptr && job->shouldExit()) || juce::Thread::currentThreadShouldExit(); };
    const auto farewell = exitRequested();
    stream->withConnectionTimeout (farewell ? farewellTimeoutMs : connectionTimeoutMs);
    stream->withCustomRequestCommand (httpMethodName (method));
    stream->withNumRedirectsToFollow (maxRedirects);
#if JUCE_LINUX
    // The caller may take the body's stream and let it go while the request, and with it this
    // canceller, still stands: a cancel in between must not reach the stream.
    exitCanceller = std::make_unique<ExitCanceller> (stream->canceller());
#else
    exitCanceller = std::make_unique<ExitCanceller> ([target = stream.get()]
        { target->cancel(); });
#endif

    // A stop signalled after the check above but before the canceller listened would go unheard,
    // and the exchange would wait out the service while its owner waits for the thread.
    if (! farewell && exitRequested())
        stream->cancel();

    const auto start = juce::Time::currentTimeMillis();
    const auto connected = stream->connect (nullptr);
    response->durationMs = juce::Time::currentTimeMillis() - start;
    response->headers = stream->getResponseHeaders();
    response->status = juce::jmax (0, stream->getStatusCode());

    if (connected && ! stream->isError())
        response->stream = std::move (stream);
    else
        exitCanceller.reset(); // before the stream it points at goes

    if (response->status < 200 || response->status > maxAcceptedStatus)
        logExchange (response->stream != nullptr ? restOfStream() : juce::String ("Null Response"));

    return response->status;
}

juce::String QlsHttpRequest::restOfStream()
{
    auto* stream = getResponseStream();
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}

nlohmann::json QlsHttpRequest::readJsonResponse (const juce::StringArray& keysToRedact)
{
    if (response == nullptr)
    {
        logExchange ("Not Yet Called");
        return nullptr;
    }

    if (response->durationMs < 0)
    {
        logExchange ("Call not completed");
        return nullptr;
    }

    const auto contentType = response->headers.getValue ("Content-Type", {});

    if (! contentType.containsIgnoreCase ("application/json"))
    {
        logExchange ("Content Type is [" + contentType + "]");
        return nullptr;
    }

    const auto text = restOfStream();

    if (text.isEmpty())
        return nullptr;

    juce::String error;
    auto value = qls::json::parse (text, error);

    if (value.is_discarded())
    {
        // The parser's own message quotes the input near the fault, so it stays out of the log;
        // the raw text follows in the block unless the exchange is sensitive.
        juce::Logger::writeToLog ("Could not parse 'json' response: ");
        logExchange (text);
        return nullptr;
    }

    if (keysToRedact.isEmpty())
        logExchange (qls::json::dumpCompact (value));
    else
        logExchange (qls::json::dumpCompact (qls::json::redactKeys (value, keysToRedact)));

    return value;
}

juce::String QlsHttpRequest::readResponseText()
{
    if (response == nullptr)
    {
        logExchange ("Not Yet Called");
        return {};
    }

    if (response->stream != nullptr)
    {
        auto text = restOfStream();
        logExchange (text);
        return text;
    }

    logExchange (response->durationMs < 0 ? "Call not completed" : "Null response");
    return {};
}
