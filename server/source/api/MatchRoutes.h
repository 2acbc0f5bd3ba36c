#pragma once

#include "../http/Router.h"
#include "../matching/LoopMatcher.h"
#include "RequestFields.h"
#include "ServiceContext.h"

namespace qsv
{

    /** "getRecommendations": decodes the uploaded capture, analyses it at the sent
        tempo and answers the best-fitting loops of the library. */
    class MatchRoutes
    {
    public:
        explicit MatchRoutes (ServiceContext& context);
        void addTo (Router& router);

        HttpResponse getRecommendations (const HttpRequest& request);

        /** Reads mode, limit, shift range and filters; empty with `error` set when a
            field is missing or malformed. */
        static std::optional<MatchQuery> queryOf (const RequestFields& fields, HttpResponse& error);

        /** "[down,up]" with down <= 0 <= up, both within an octave. */
        static bool parseShiftRange (const std::string& text, int& down, int& up);

        static constexpr double maxCaptureSeconds = 60.0;

    private:
        /** The answer to a match request the stopping server gave up. */
        static HttpResponse stopping();

        ServiceContext& context;
    };

} // namespace qsv
