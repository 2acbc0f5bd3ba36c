/*
 * Builds the common page frame and handles the browser session for the other page classes.
 * startSession creates a random token, stores its hash with an expiry time and returns the cookie;
 * on later requests sessionToken reads that cookie and sessionUser turns it back into an account.
 * The functions keep no state of their own, as sessions live in the store. Text must pass through
 * escape before it goes into a body given to render.
 */
#include "HtmlPage.h"

#include "../app/Clock.h"
#include "../security/Crypto.h"

namespace qsv
{

    // Both kinds of quote are replaced, so the result also fits inside a quoted attribute. Call it
    // once per text: a second pass turns "&lt;" into "&amp;lt;".
    std::string HtmlPage::escape (const std::string& text)
    {
        std::string out;
        for (char c : text)
        {
            switch (c)
            {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    out += c;
            }
        }
        return out;
    }

    // The title is escaped here, so callers pass it as plain text, unlike the body.
    HttpResponse HtmlPage::render (const std::string& title, const std::string& body, int status)
    {
        const std::string html = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escape (title)
            + " - Quillora</title><style>body{font-family:sans-serif;max-width:46em;margin:2em auto;padding:0 1em}"
              "label{display:block;margin:.6em 0}input{padding:.3em}table{border-collapse:collapse}"
              "td,th{padding:.3em .6em;border-bottom:1px solid #ddd;text-align:left}.note{color:#555}</style></head><body>"
              "<nav><a href=\"/\">Quillora</a> | <a href=\"/user_profile\">Profile</a> | <a href=\"/sounds\">Sounds</a> | "
              "<a href=\"/cart\">Cart</a> | <a href=\"/subscriptions\">Subscriptions</a> | <a href=\"/plugin-versions/\">Plug-in versions</a></nav><h1>"
            + escape (title) + "</h1>" + body + "</body></html>";
        auto r = HttpResponse::html (status, html);
        // Inline scripts are blocked by this policy. Inline styles have to be allowed because the
        // frame carries its own style element.
        r.headers.emplace_back ("Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'");
        r.headers.emplace_back ("X-Frame-Options", "DENY");
        return r;
    }

    std::string HtmlPage::sessionToken (const HttpRequest& request)
    {
        const std::string cookies = request.header ("Cookie");
        const std::string key = "qsv_session=";
        size_t pos = 0;
        while ((pos = cookies.find (key, pos)) != std::string::npos)
        {
            // Guards against a longer name with the same ending. In "xqsv_session=1;
            // qsv_session=2" the match at 1 follows an "x" and is skipped, the one at 16 follows a
            // space, and "2" is returned. Testing for 0 first keeps pos - 1 in range.
            if (pos == 0 || cookies[pos - 1] == ' ' || cookies[pos - 1] == ';')
            {
                const size_t start = pos + key.size();
                const size_t end = cookies.find (';', start);
                return cookies.substr (start, end == std::string::npos ? std::string::npos : end - start);
            }
            pos += key.size();
        }
        return {};
    }

    std::optional<UserRecord> HtmlPage::sessionUser (ServiceContext& context, const HttpRequest& request)
    {
        const std::string token = sessionToken (request);
        // Tokens from startSession have 64 hex digits, so a missing or cut-off cookie ends here
        // without a store lookup.
        if (token.size() != 64)
            return std::nullopt;
        const auto userId = context.store.userForWebSession (Crypto::sha256Hex (token), nowMs());
        if (! userId)
            return std::nullopt;
        return context.store.userById (*userId);
    }

    std::string HtmlPage::startSession (ServiceContext& context, int64_t userId)
    {
        const std::string token = Crypto::randomHex (32);
        // The lifetime is enforced by the store's expiry time; the cookie has no Max-Age, so the
        // browser keeps it only for its own session.
        context.store.putWebSession (Crypto::sha256Hex (token), userId, nowMs() + context.config.webSessionLifetimeMs);
        return "qsv_session=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    }

    HttpResponse HtmlPage::signInFirst (const std::string& path)
    {
        // The path is not encoded, so it must not contain "&" or "#", which would cut it short.
        // signIn checks it again before using it.
        return HttpResponse::redirect ("/login?next=" + path);
    }

    // A plausibility check on the form only: "a@b" is the shortest address accepted, and "@b",
    // "a@" and "a@b@c" are refused.
    bool HtmlPage::validEmail (const std::string& email)
    {
        const auto at = email.find ('@');
        if (email.size() < 3 || email.size() > 254 || at == std::string::npos || at == 0 || at == email.size() - 1)
            return false;
        for (unsigned char c : email)
            if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' || c >= 127)
                return false;
        return email.find ('@', at + 1) == std::string::npos;
    }

} // namespace qsv
