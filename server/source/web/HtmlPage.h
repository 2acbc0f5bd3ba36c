#pragma once

#include "../api/ServiceContext.h"
#include "../http/HttpTypes.h"

#include <optional>
#include <string>

namespace qsv
{

    /** Shared pieces of the server-rendered web front end: the page frame, HTML
        escaping and the browser session cookie. */
    class HtmlPage
    {
    public:
        static std::string escape (const std::string& text);

        /** A complete page; body is HTML that the caller has already escaped. */
        static HttpResponse render (const std::string& title, const std::string& body, int status = 200);

        /** The signed-in web user, from the session cookie. */
        static std::optional<UserRecord> sessionUser (ServiceContext& context, const HttpRequest& request);

        /** Starts a session: the cookie header for a redirect. */
        static std::string startSession (ServiceContext& context, int64_t userId);

        static std::string sessionToken (const HttpRequest& request);

        /** Redirect to the sign-in page, coming back to `path` afterwards. */
        static HttpResponse signInFirst (const std::string& path);

        static bool validEmail (const std::string& email);
    };

} // namespace qsv
