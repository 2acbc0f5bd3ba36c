/*
 * Builds match records from the elements of a service list. Most fields go through the forgiving
 * readers and fall back to defaults, but the wave graph and the cart link are decoded strictly and
 * can throw, which abandons the element being built. A list is decoded element by element straight
 * into the caller's vector.
 */
#include "QlsMatch.h"

#include <juce_graphics/juce_graphics.h>

using qls::json::Json;

// Defined here, where juce::Image is complete: the header just forward-declares it, and the unique
// pointer needs the full type to delete the image.
QlsMatch::QlsMatch() = default;
QlsMatch::~QlsMatch() = default;

namespace
{
    /** Narrows to float; values beyond float's range become its largest finite value. */
    float toFloat (double v)
    {
        // Clamping comes before the cast because converting a double outside float's range is
        // undefined.
        constexpr auto limit = (double) std::numeric_limits<float>::max();
        return std::isnan (v) ? 0.0f : (float) juce::jlimit (-limit, limit, v);
    }

    // 5000 gives 0.5, the text "0.5" gives 0.5 and true gives 0.0001. JSON null yields an empty
    // graph, and a lone number iterates as a single element.
    std::vector<float> decodeWaveGraph (const Json& values)
    {
        std::vector<float> graph;

        // Numbers come scaled by 10000; texts carry the value itself.
        for (const auto& v : values)
        {
            if (v.is_number())
                graph.push_back (toFloat (v.get<double>() / 10000.0));
            else if (v.is_boolean())
                graph.push_back ((v.get<bool>() ? 1.0f : 0.0f) / 10000.0f);
            else if (v.is_string())
                graph.push_back (toFloat (qls::json::leadingNumber (qls::json::toString (v))));
            else
                throw std::invalid_argument ("WaveGraphData element of unexpected type");
        }

        return graph;
    }

    // A missing link gives "", but an href that is not a string makes toString throw.
    juce::String cartHref (const Json& element)
    {
        if (! element.is_object() || ! element.contains ("addToCartUri"))
            return {};

        const auto& cart = element.at ("addToCartUri");

        if (! cart.is_object() || ! cart.contains ("href"))
            return {};

        auto href = qls::json::toString (cart.at ("href"));

        // Strips every trailing "=", so "abc==" becomes "abc"; one inside the text stays.
        while (href.endsWithChar ('='))
            href = href.dropLastCharacters (1);

        return href;
    }
}

std::unique_ptr<QlsMatch> QlsMatch::fromJson (const Json& element, const juce::String& fallbackId)
{
    using namespace qls::json;
    auto m = std::make_unique<QlsMatch>();

    m->matchHistoryId = readString (element, "matchHistoryId");

    if (m->matchHistoryId.isEmpty())
        m->matchHistoryId = fallbackId;

    m->distance = readNumber (element, "Distance");
    m->audioUrl = readString (element, "AudioUrl", "audioUrl");
    m->trackTitle = readString (element, "TrackTitle");
    m->key = readString (element, "Key");
    m->loopId = readString (element, "LoopId", "loopId");
    m->cartUri = cartHref (element);
    m->trackLength = readNumber (element, "TrackLength");
    m->bpm = readNumber (element, "BeatsPerMinute");
    m->points = readInt (element, "Points");
    m->owned = readBool (element, "Owned");

    if (element.is_object() && element.contains ("WaveGraphData"))
        m->waveGraph = decodeWaveGraph (element.at ("WaveGraphData"));

    m->favourite = readBool (element, "Favourite");
    m->createdAt = parseTimestamp (readString (element, "createdAt"));
    m->initialShift = readNumber (element, "Shift");
    // The current shift starts out equal to the decoded one.
    m->currentShift = m->initialShift;

    // Not read through readBool, because an absent "Tuned" has to keep the default true, where
    // readBool would give false.
    if (element.is_object() && element.contains ("Tuned"))
    {
        const auto& tuned = element.at ("Tuned");

        if (tuned.is_boolean())
        {
            m->tuned = tuned.get<bool>();
        }
        else
        {
            juce::Logger::writeToLog ("Tuned could not be read as a string");
            m->tuned = false;
        }
    }

    return m;
}

void QlsMatch::decodeList (const Json& list, const juce::String& fallbackId, std::vector<std::unique_ptr<QlsMatch>>& out)
{
    if (list.is_null())
        return;

    // Matches appended before a throwing element stay in out, so a caller that catches the
    // exception holds a partial list.
    for (const auto& element : list)
        out.push_back (fromJson (element, fallbackId));
}
