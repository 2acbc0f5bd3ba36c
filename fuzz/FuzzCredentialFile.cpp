// The credential file reader: whatever bytes another program or a damaged disk leaves in
// "quillora.usr", reading them must not crash, and only a well-formed document naming both a
// user and a refresh token may yield credentials.

#include "FuzzSupport.h"
#include "account/QlsCredentialCache.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qls::fuzz::installSilentLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool parsed = false;
    const auto credentials = QlsCredentialCache::parseBytes (data, size, parsed);

    const auto some = credentials.username.isNotEmpty() || credentials.refreshToken.isNotEmpty();

    if (some && (! parsed || credentials.username.isEmpty() || credentials.refreshToken.isEmpty()))
        __builtin_trap();

    // What was accepted must survive being written and read again unchanged.
    if (some)
    {
        bool again = false;
        const auto back = QlsCredentialCache::parseFile (QlsCredentialCache::formatFile (credentials.username, credentials.refreshToken), again);

        if (! again || back.username != credentials.username || back.refreshToken != credentials.refreshToken)
            __builtin_trap();
    }

    return 0;
}
