#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/** What one exchange brought back: filled by QlsHttpRequest::perform and owned by the request.

    status stays 0 when no connection was made; durationMs stays -1 until the stream call has
    returned. The stream is the open response body, absent when the connection failed.
*/
struct QlsHttpResponse
{
    juce::StringPairArray headers { true };
    int status = 0;
    juce::int64 durationMs = -1;
    juce::URL finalUrl;
    std::unique_ptr<juce::InputStream> stream;
};
