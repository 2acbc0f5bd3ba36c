// The request log block: one block of labelled lines per exchange.

#include "QlsHttpRequest.h"

#include <iostream>

namespace
{
    /** Bytes as text up to the first zero byte. Bytes that are not UTF-8 (an uploaded audio file)
        are shown as "?" so that the log stays readable text. */
    juce::String bytesAsText (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        size_t length = 0;

        // The length is tested first, since the data need not end in a zero and bytes[size] must
        // not be read. If a cut leaves two bytes of a three-byte character at the end, the loop
        // below succeeds at trim 2.
        while (length < size && bytes[length] != 0)
            ++length;

        // A cut can split the last character; drop its incomplete tail before giving up on UTF-8.
        for (size_t trim = 0; trim < 4 && trim <= length; ++trim)
            if (juce::CharPointer_UTF8::isValidString (bytes, (int) (length - trim)))
                return juce::String::fromUTF8 (bytes, (int) (length - trim));

        juce::String text;
        text.preallocateBytes (length);

        for (size_t i = 0; i < length; ++i)
        {
            const auto c = static_cast<unsigned char> (bytes[i]);
            text << (c < 0x80 ? (char) c : '?');
        }

        return text;
    }

    // nameLength must be the length of name with its colon: 6 for "token:", 13 for
    // "Content-Type:". The first matching line wins. The space after the colon stays in the
    // result; a line break at the end, as the multipart content type carries, is removed.
    juce::String headerValue (const juce::StringArray& headers, const char* name, int nameLength)
    {
        for (const auto& line : headers)
            if (line.startsWithIgnoreCase (name))
                return line.substring (nameLength).trimCharactersAtEnd ("\r\n");

        return {};
    }
}

juce::String QlsHttpRequest::maskToken (const juce::String& token)
{
    // headerValue keeps the space after the colon, which would otherwise count as one of the four
    // characters shown.
    const auto t = token.trim();
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    if (t.isEmpty())
        return {};

    // Short values show nothing of themselves: four characters of eight would give half away.
    if (t.length() <= 8)
        return ellipsis;

    return t.substring (0, 4) + ellipsis;
}

void QlsHttpRequest::writeLogLine (const juce::String& line) const
{
    if (juce::Logger::getCurrentLogger() != nullptr)
    {
        juce::Logger::writeToLog (line);
        return;
    }

    std::cerr << line << "\n";
    std::cerr.flush();
}

void QlsHttpRequest::logExchange (const juce::String& info)
{
    // The destructor reads this flag and writes a block only if it is still false.
    logged = true;
    const bool performed = response != nullptr;

    if (performed)
    {
        writeLogLine ("URL                 :  " + response->finalUrl.toString (true));
        writeLogLine ("METHOD              :  " + httpMethodName (method));
        writeLogLine ("Call Duration       :  " + juce::String (response->durationMs) + "ms");
        writeLogLine ("Status code         :  " + juce::String (response->status));
        writeLogLine ("Token               : " + maskToken (headerValue (headers, "token:", 6)));
        writeLogLine ("Content-Type        : " + headerValue (headers, "Content-Type:", 13));
    }
    else
    {
        writeLogLine ("URL (not yet called):  " + url);
    }

    // Sensitivity is tested before size, so a credential body is not written even in part.
    // Otherwise a body of 2000 bytes shows its first 512.
    if (sensitive)
        writeLogLine ("Request entity body :  suppressed for security");
    else if (body.getSize() >= loggedRequestBodyBytes)
        writeLogLine ("Request entity body :  " + bytesAsText (body.getData(), loggedRequestBodyBytes) + "\n...truncated");
    else
        writeLogLine ("Request entity body :  " + bytesAsText (body.getData(), body.getSize()));

    if (performed)
    {
        juce::String headerLine ("Response headers    : ");

        for (int i = 0; i < response->headers.size(); ++i)
            headerLine << response->headers.getAllKeys()[i] << " " << response->headers.getAllValues()[i] << "  ";

        writeLogLine (headerLine);

        const auto status = response->status;

        // Unless sensitive, a 2xx body is logged whole at any length, and so is another status's
        // body of up to 500 characters. Beyond that the first 200 and last 300 stay: a 404 with
        // 2000 characters loses the middle 1500.
        if (sensitive)
            writeLogLine ("Response Body       :  suppressed for security");
        else if ((status >= 200 && status <= 299) || info.length() < 501)
            writeLogLine ("Response Body       :  " + info);
        else
            writeLogLine ("Response Body       :  " + info.substring (0, 200) + "\n                 ...truncated...\n" + info.getLastCharacters (300) + "\n");
    }
    else if (info.isNotEmpty())
    {
        writeLogLine ("Info                :  " + info);
    }

    writeLogLine ("\r\n");
}
