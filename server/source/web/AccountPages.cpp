#include "AccountPages.h"

#include "../api/AuthRoutes.h"
#include "../api/RequestFields.h"
#include "../app/Clock.h"
#include "../security/Crypto.h"
#include "HtmlPage.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace qsv
{

    namespace
    {
        // A form that failed to parse and a field that was not sent both give an empty string, so
        // the handlers need no separate check for either.
        std::string field (const std::optional<RequestFields>& f, const char* name)
        {
            return f ? f->text (name).value_or ("") : std::string();
        }

        // The match is exact, so "gl" is unknown. An unknown code gives an empty string, which
        // socialLogin answers with a 404.
        std::string providerName (const std::string& code)
        {
            return code == "FB" ? "Facebook" : code == "GL" ? "Google"
                : code == "AP"                              ? "Apple"
                                                            : "";
        }

        /** Only paths of this site, so the redirect after sign-in cannot leave it. */
        std::string safeNext (const std::string& next)
        {
            // Browsers read "//host" as another site and may treat a backslash as a slash, so both
            // are refused wherever they stand. "/cart?add=x" passes, while "//host/a", "cart" and
            // a path of 201 characters fall back to the profile page.
            if (next.size() < 1 || next.size() > 200 || next[0] != '/' || next.find ("//") != std::string::npos || next.find ('\\') != std::string::npos)
                return "/user_profile";
            // Only visible ASCII may remain: the result goes into the redirect, where a line break
            // could split the response header.
            for (unsigned char c : next)
                if (c < 0x21 || c > 0x7e)
                    return "/user_profile";
            return next;
        }

        /** A lock-out refusal (429) as a page when a browser asks; any other client gets
            the JSON message, as from the API. */
        HttpResponse forBrowser (const HttpRequest& request, const HttpResponse& refusal, const std::string& title)
        {
            // The choice rests on the Accept header alone. Either way the client gets the status
            // of the refusal.
            if (request.header ("Accept").find ("text/html") == std::string::npos)
                return refusal;
            const auto message = nlohmann::json::parse (refusal.body, nullptr, false);
            auto page = HtmlPage::render (title, "<p><strong>" + HtmlPage::escape (message.value ("message", std::string())) + "</strong></p>", refusal.status);
            page.headers = refusal.headers;
            return page;
        }

        // Shared by the register, sign-in and social-login forms. The handlers read these values
        // back by the names "email" and "password", so a rename here must be made there too. The
        // required attribute acts only in the browser; the server has to cope with empty values.
        const char* credentialFields = "<label>E-mail <input name=\"email\" type=\"email\" required></label>"
                                       "<label>Password <input name=\"password\" type=\"password\" required></label>";
    } // namespace

    AccountPages::AccountPages (ServiceContext& c, std::string outboxFolder)
        : context (c),
          outbox (std::move (outboxFolder)),
          resetRequests (c.config.resetRequestsPerAddress, c.config.resetTokenLifetimeMs),
          resetMails (c.config.resetMailsPerAccount, c.config.resetTokenLifetimeMs)
    {
    }

    // The handlers capture this, so the object must stay alive and at the same address for as long
    // as the router can call them.
    void AccountPages::addTo (Router& router)
    {
        router.add ("GET", "/", [this] (const HttpRequest& r)
            { return home (r); });
        // Each of these pages is registered twice with the same handler: GET shows the form and
        // POST processes it.
        for (const char* method : { "GET", "POST" })
        {
            router.add (method, "/register", [this] (const HttpRequest& r)
                { return registerPage (r); });
            router.add (method, "/login", [this] (const HttpRequest& r)
                { return signIn (r); });
            router.add (method, "/forgot_password", [this] (const HttpRequest& r)
                { return forgotPassword (r); });
            router.add (method, "/reset_password", [this] (const HttpRequest& r)
                { return resetPassword (r); });
            router.add (method, "/plugin/{id}/{provider}", [this] (const HttpRequest& r)
                { return socialLogin (r); });
        }
        // Registered for POST only, so merely following a link to this address does not run
        // signOut.
        router.add ("POST", "/logout", [this] (const HttpRequest& r)
            { return signOut (r); });
        router.add ("GET", "/plugin-versions", [this] (const HttpRequest& r)
            { return pluginVersions (r); });
        // The plug-in's update notices link to its installer; this service has none to give.
        router.add ("GET", "/download/{file}", [this] (const HttpRequest& r)
            { return pluginVersions (r); });
    }

    HttpResponse AccountPages::home (const HttpRequest& request)
    {
        // An absent or expired session simply gives no user, and the page then offers sign-in and
        // registration.
        const auto user = HtmlPage::sessionUser (context, request);
        std::string body = user ? "<p>Signed in as " + HtmlPage::escape (user->email) + ".</p><form method=\"post\" action=\"/logout\"><button>Sign out</button></form>"
                                : "<p><a href=\"/login\">Sign in</a> or <a href=\"/register\">create an account</a>.</p>";
        body += "<p class=\"note\">This is the local Quillora service. The plug-in's loops, favourites and purchases live here.</p>";
        return HtmlPage::render ("Quillora", body);
    }

    // The checks run in order and the first that fails sets the message, so the visitor sees one
    // problem at a time. Success returns early with a redirect; a plain GET and a failed POST both
    // reach the form at the end, with 200 and 400.
    HttpResponse AccountPages::registerPage (const HttpRequest& request)
    {
        std::string problem;
        if (request.method == "POST")
        {
            HttpResponse error;
            const auto f = RequestFields::parse (request, error);
            const std::string email = lowerCase (field (f, "email"));
            const std::string password = field (f, "password");
            if (! HtmlPage::validEmail (email))
                problem = "Please enter a valid e-mail address.";
            else if (password.size() < minPasswordLength)
                problem = "The password needs at least 8 characters.";
            else if (password != field (f, "confirm"))
                problem = "The two passwords differ.";
            else
            {
                // The other fields keep the defaults of UserRecord: role "user", no subscription
                // and 0 points.
                UserRecord u;
                u.email = email;
                u.password = password;
                const auto id = context.store.createUser (u);
                // The store decides whether the address is taken, so there is no lookup beforehand
                // that could be out of date by the time of the insert.
                if (! id)
                    problem = "An account with this e-mail address exists already.";
                else
                {
                    auto r = HttpResponse::redirect ("/user_profile");
                    // The new account is signed in at once; without this cookie the profile page
                    // would send the visitor on to the sign-in form.
                    r.headers.emplace_back ("Set-Cookie", HtmlPage::startSession (context, *id));
                    return r;
                }
            }
        }
        std::string body = problem.empty() ? "" : "<p><strong>" + HtmlPage::escape (problem) + "</strong></p>";
        body += std::string ("<form method=\"post\" action=\"/register\">") + credentialFields
            + "<label>Repeat password <input name=\"confirm\" type=\"password\" required></label><button>Create account</button></form>";
        return HtmlPage::render ("Create an account", body, problem.empty() ? 200 : 400);
    }

    HttpResponse AccountPages::signIn (const HttpRequest& request)
    {
        HttpResponse error;
        const auto f = RequestFields::parse (request, error);
        const std::string next = safeNext (field (f, "next"));
        std::string problem;
        if (request.method == "POST")
        {
            const std::string email = lowerCase (field (f, "email"));
            const auto user = context.store.userByEmail (email);
            const auto tried = AuthRoutes::attempt (email, user, request);
            if (auto refusal = AuthRoutes::lockedOut (context, tried))
                return forBrowser (request, *refusal, "Sign in");
            if (user && Crypto::constantTimeEquals (user->password, field (f, "password")))
            {
                context.logins.succeeded (tried, nowMs());
                auto r = HttpResponse::redirect (next);
                r.headers.emplace_back ("Set-Cookie", HtmlPage::startSession (context, user->id));
                return r;
            }
            context.logins.failed (tried, nowMs());
            problem = "E-mail address or password not recognised.";
        }
        std::string body = problem.empty() ? "" : "<p><strong>" + problem + "</strong></p>";
        body += std::string ("<form method=\"post\" action=\"/login\"><input type=\"hidden\" name=\"next\" value=\"") + HtmlPage::escape (next) + "\">"
            + credentialFields + "<button>Sign in</button></form><p><a href=\"/forgot_password\">Forgot your password?</a> "
            + "<a href=\"/register\">Create an account</a></p>";
        return HtmlPage::render ("Sign in", body, problem.empty() ? 200 : 401);
    }

    HttpResponse AccountPages::signOut (const HttpRequest& request)
    {
        // Signing out ends every session of the account, the plug-in's too, as a
        // password reset does: a session left open elsewhere is what one signs out of.
        const std::string token = HtmlPage::sessionToken (request);
        // Without a cookie there is nothing to end in the store, but the redirect and the cookie
        // removal still follow.
        if (! token.empty())
        {
            // The store knows sessions by this hash, so the cookie value has to be hashed before
            // any lookup. The account must be found before the session is deleted, because the
            // session is the only link to it.
            const std::string hash = Crypto::sha256Hex (token);
            if (const auto userId = context.store.userForWebSession (hash, nowMs()))
                context.store.revokeSessions (*userId);
            // Runs outside the check above, so the record of a session that has already expired is
            // removed as well.
            context.store.deleteWebSession (hash);
        }
        auto r = HttpResponse::redirect ("/");
        // Max-Age=0 makes the browser drop the cookie. Name and path must match those in
        // HtmlPage::startSession, or the browser would treat this as a different cookie and keep
        // the old one.
        r.headers.emplace_back ("Set-Cookie", "qsv_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        return r;
    }

    HttpResponse AccountPages::forgotPassword (const HttpRequest& request)
    {
        std::string body;
        if (request.method == "POST")
        {
            // Each mail is a file: one address cannot write more than its allowance, and
            // one account, whoever asks for it, gets no more than a few mails an hour.
            if (const int64_t waitMs = resetRequests.take (request.remoteAddress, nowMs()); waitMs > 0)
            {
                const int64_t seconds = (waitMs + 999) / 1000;
                auto refusal = HttpResponse::message (429, "Too many password reset requests: try again in " + std::to_string (seconds) + " seconds");
                refusal.headers.emplace_back ("Retry-After", std::to_string (seconds));
                return forBrowser (request, refusal, "Forgot password");
            }
            HttpResponse error;
            const auto f = RequestFields::parse (request, error);
            const auto user = context.store.userByEmail (field (f, "email"));
            if (user && resetMails.take (lowerCase (user->email), nowMs()) == 0)
            {
                // No mail server here: the message goes to the outbox folder, owner-only,
                // and the page says the same whether or not the account exists (or has
                // had its mails for the hour).
                const std::string token = Crypto::randomHex (32);
                context.store.putResetToken (Crypto::sha256Hex (token), user->id, nowMs() + context.config.resetTokenLifetimeMs);
                std::filesystem::create_directories (outbox);
                const std::string path = outbox + "/reset-" + std::to_string (nowMs()) + "-" + Crypto::randomHex (4) + ".txt";
                const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0)
                {
                    const std::string mail = "To: " + user->email + "\nSubject: Reset your Quillora password\n\n" + context.publicBase
                        + "reset_password?token=" + token + "\n";
                    [[maybe_unused]] auto n = ::write (fd, mail.data(), mail.size());
                    ::close (fd);
                }
            }
            body = "<p>If an account exists for this address, a reset link has been sent (this local service writes it to the "
                   "<code>outbox</code> folder of its data folder).</p>";
        }
        body += "<form method=\"post\" action=\"/forgot_password\"><label>E-mail <input name=\"email\" type=\"email\" required></label>"
                "<button>Send reset link</button></form>";
        return HtmlPage::render ("Forgot password", body);
    }

    int AccountPages::pruneOutbox (const std::string& folder, int64_t lifetimeMs)
    {
        namespace fs = std::filesystem;
        std::error_code e;
        const auto oldest = fs::file_time_type::clock::now() - std::chrono::milliseconds (lifetimeMs);
        int removed = 0;
        for (fs::directory_iterator it (folder, e), end; ! e && it != end; it.increment (e))
        {
            const auto& path = it->path();
            std::error_code fileError;
            if (path.filename().string().rfind ("reset-", 0) == 0 && it->is_regular_file (fileError) && it->last_write_time (fileError) < oldest
                && ! fileError && fs::remove (path, fileError))
                ++removed;
        }
        return removed;
    }

    HttpResponse AccountPages::resetPassword (const HttpRequest& request)
    {
        HttpResponse error;
        const auto f = RequestFields::parse (request, error);
        // Comes from the mailed link on GET and from the hidden field on POST.
        const std::string token = field (f, "token");
        if (request.method == "POST")
        {
            const std::string password = field (f, "password");
            // Checked before the token is taken, so a password that is too short does not use up
            // the link and the visitor can try again.
            if (password.size() < minPasswordLength)
                return HtmlPage::render ("Reset password", "<p>The password needs at least 8 characters.</p>", 400);
            // A token is 32 random bytes written as 64 hex digits. Any other length cannot match
            // and is turned away without asking the store.
            const auto userId = token.size() == 64 ? context.store.takeResetToken (Crypto::sha256Hex (token), nowMs()) : std::nullopt;
            if (! userId)
                return HtmlPage::render ("Reset password", "<p>This reset link is not valid or has expired.</p>", 400);
            context.store.setPassword (*userId, password); // and every session of the account ends
            return HtmlPage::render ("Reset password", "<p>Your password has been changed and every session of the account has ended. "
                                                       "<a href=\"/login\">Sign in</a>.</p>");
        }
        // The form is shown without checking the token; a bad or expired one is reported only when
        // the form is sent.
        return HtmlPage::render ("Reset password", "<form method=\"post\" action=\"/reset_password\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlPage::escape (token) + "\"><label>New password <input name=\"password\" type=\"password\" required></label>"
                                                                                                                                                                                  "<button>Change password</button></form>");
    }

    HttpResponse AccountPages::pluginVersions (const HttpRequest&)
    {
        // The version texts come from the configuration and are escaped like any other text, since
        // render inserts the body as it is.
        const auto& c = context.config;
        std::string body = "<p>Current version: <strong>" + HtmlPage::escape (c.pluginCurrent) + "</strong></p><p>Supported: ";
        for (const auto& v : c.pluginActive)
            body += HtmlPage::escape (v) + " ";
        body += "</p><p>Out of date: ";
        for (const auto& v : c.pluginPrevious)
            body += HtmlPage::escape (v) + " ";
        body += "</p>";
        return HtmlPage::render ("Plug-in versions", body);
    }

    HttpResponse AccountPages::socialLogin (const HttpRequest& request)
    {
        const std::string& id = request.pathParams.at (0);
        const std::string provider = providerName (request.pathParams.at (1));
        if (provider.empty() || ! AuthRoutes::validSocialId (id))
            return HtmlPage::render ("Social login", "<p>This login address is not valid.</p>", 404);
        const std::string hash = Crypto::sha256Hex (id);
        const auto pending = context.store.socialLogin (hash, nowMs());
        if (! pending || pending->confirmed)
            return HtmlPage::render ("Social login", "<p>This login is no longer waiting. Start it again from the plug-in.</p>", 404);

        std::string problem;
        if (request.method == "POST")
        {
            HttpResponse error;
            const auto f = RequestFields::parse (request, error);
            const std::string email = lowerCase (field (f, "email"));
            const auto user = context.store.userByEmail (email);
            const auto tried = AuthRoutes::attempt (email, user, request);
            if (auto refusal = AuthRoutes::lockedOut (context, tried))
                return forBrowser (request, *refusal, "Sign in with " + provider);
            if (user && Crypto::constantTimeEquals (user->password, field (f, "password")))
            {
                context.logins.succeeded (tried, nowMs());
                if (context.store.confirmSocialLogin (hash, user->id, nowMs()))
                    return HtmlPage::render ("Signed in with " + provider, "<p>You are signed in as " + HtmlPage::escape (user->email) + ". You can close this page and return to the plug-in.</p>");
            }
            else
            {
                context.logins.failed (tried, nowMs());
            }
            problem = "<p><strong>E-mail address or password not recognised.</strong></p>";
        }
        const std::string action = "/plugin/" + HtmlPage::escape (id) + "/" + HtmlPage::escape (request.pathParams.at (1));
        return HtmlPage::render ("Sign in with " + provider,
            problem + "<p>Confirm the account that the plug-in should use.</p><form method=\"post\" action=\"" + action + "\">"
                + credentialFields + "<button>Confirm</button></form>",
            problem.empty() ? 200 : 401);
    }

} // namespace qsv
