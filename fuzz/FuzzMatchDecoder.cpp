// Match lists as the match and page replies carry them, and the log masking they go through.

#include "FuzzSupport.h"
#include "service/QlsMatch.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qls::fuzz::installSilentLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = qls::fuzz::parseInput (data, size);

    if (reply.is_discarded())
        return 0;

    qls::json::dumpCompact (qls::json::redactKeys (reply, { "WaveGraphData", "0" }));

    std::vector<std::unique_ptr<QlsMatch>> matches;

    try
    {
        QlsMatch::decodeList (reply, qls::json::readString (reply, "matchHistoryId"), matches);
    }
    catch (const std::exception&)
    {
        // The calls log "Exception whilst decoding matches" and give no data: not a crash.
    }

    if (reply.is_object() && reply.contains ("Matches"))
    {
        try
        {
            QlsMatch::decodeList (reply.at ("Matches"), {}, matches);
        }
        catch (const std::exception&)
        {
        }
    }

    return 0;
}
