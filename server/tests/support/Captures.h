#pragma once

#include "library/LoopRecipe.h"
#include "support/ServiceFixture.h"

#include <string>

namespace qsv::test
{

    /** An Ogg Vorbis capture of a loop, rendered as the library renders it (with an
        optional transposition), stereo at 48 kHz as a host would record it, and
        lengthened by repetition to at least eight seconds as the plug-in does (or to
        `minimumSeconds`, for a long recording). */
    std::string captureOf (const LoopRecipe& recipe, int transpose = 0, double minimumSeconds = 8.0);

    /** Posts a match request the way the plug-in builds it. mode: 1 harmony,
        2 rhythm, 3 drums. */
    httplib::Result requestMatches (httplib::Client& client, const std::string& token, const std::string& ogg, int bpm, int mode,
        const std::vector<std::pair<std::string, std::string>>& extraFields = {});

} // namespace qsv::test
