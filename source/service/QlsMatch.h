#pragma once

#include "service/QlsJson.h"

#include <memory>
#include <vector>

namespace juce
{
    class Image;
}

//==============================================================================
/** One loop the service proposes: in a match result, a favourites page or a drag-out history
    page. Owned by its match data through a unique pointer. The decoded fields are fixed once
    published; the display state below them is written on the message thread only. */
struct QlsMatch
{
    QlsMatch();
    ~QlsMatch();

    juce::String matchHistoryId;
    double distance = 0.0;
    juce::String audioUrl;
    juce::String trackTitle;
    juce::String key;
    juce::String loopId;
    juce::String cartUri;
    double trackLength = 0.0;
    double bpm = 0.0;
    int points = 0;
    bool owned = false;
    bool purchasePending = false;
    std::vector<float> waveGraph;
    bool favourite = false;
    juce::int64 createdAt = 0;
    double initialShift = 0.0;
    double currentShift = 0.0;
    bool tuned = true;
    bool shiftValid = false;
    juce::String shiftSource;
    std::unique_ptr<juce::Image> graphImage;
    int graphState = 0;

    /** Decodes one element of a match list. fallbackId stands in for a missing or empty
        "matchHistoryId". Throws on a "WaveGraphData" element that is neither a number, a bool
        nor a text, and on a mistyped "addToCartUri" href. Any thread. */
    static std::unique_ptr<QlsMatch> fromJson (const qls::json::Json& element, const juce::String& fallbackId);

    /** Appends one match per element of list, in order (nothing for null). Throws as fromJson. */
    static void decodeList (const qls::json::Json& list, const juce::String& fallbackId, std::vector<std::unique_ptr<QlsMatch>>& out);

    JUCE_DECLARE_NON_COPYABLE (QlsMatch)
};
