// The account replies: login and refresh sessions, user data and plug-in versions.

#include "FuzzSupport.h"
#include "service/QlsServiceRecords.h"

// Parses each input once and hands the same reply to three decoders, where a std::exception from
// the last two counts as a rejection, not a crash.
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

    // Stands outside the try blocks, so an exception escaping here ends the run as a crash.
    QlsLoginResultData::fromLoginReply (reply, juce::Time::currentTimeMillis());

    try
    {
        // {"data": {}} decodes the inner object; an array, or an object without "data", is decoded
        // whole.
        QuilloraUserData::fromJson (reply.is_object() && reply.contains ("data") ? reply.at ("data") : reply);
    }
    catch (const std::exception&)
    {
    }

    QlsPluginVersions versions;

    try
    {
        QlsPluginVersions::decode (reply, versions);
    }
    catch (const std::exception&)
    {
    }

    return 0;
}
