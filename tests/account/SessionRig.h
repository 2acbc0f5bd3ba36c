#pragma once

#include "account/QlsUserControl.h"
#include "core/QlsBrowser.h"
#include "core/QlsUiAccess.h"
#include "service/ApiRig.h"
#include "service/QlsAsync.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <map>

namespace qls::test
{
    /** Replies that replace the healthy service's answer to one request ("METHOD /path"). The
        server keeps the first reply set for a path, so they must be known before scripting. */
    using Overrides = std::map<std::string, ScriptedReply>;

    /** Scripts the account exchanges of a healthy service on a loopback server. */
    inline void scriptAccountService (LoopbackServer& server, const Overrides& overrides = {}, const std::string& role = "user")
    {
        const std::pair<std::string, ScriptedReply> healthy[] = {
            { "GET /api/version", ScriptedReply::json (R"({"active":["v4","v5"],"current":"v5"})") },
            { "GET /api/plugin_version", ScriptedReply::json (R"({"current":"v2.1.0","previous":["v2.0.1"],"active":["v2.1.0"]})") },
            { "POST /api/v5/auth/getNonce", ScriptedReply::json (R"({"nonce":"N1","_id":"ID-1"})") },
            { "POST /api/v5/auth/login", ScriptedReply::json (ApiRig::loginReply (3600000, "ACCESS-1", "REFRESH-1")) },
            { "POST /api/v5/auth/refreshsession", ScriptedReply::json (ApiRig::loginReply (3600000, "ACCESS-2", "REFRESH-2")) },
            { "GET /api/v5/getUser", ScriptedReply::json (R"({"data":{"role":")" + role + R"(","email":"ann@example.com","availablePoints":7}})") },
            { "POST /api/v5/pluginAnalytics", ScriptedReply::json ("{}") },
            { "GET /api/v5/filters", ScriptedReply::json (R"([{"name":"Mood","values":["Warm","Dark"]},{"name":"Style","values":["b","A10","a2"]}])") },
        };

        for (const auto& [key, reply] : healthy)
        {
            const auto space = key.find (' ');
            const auto found = overrides.find (key);
            server.on (key.substr (0, space), key.substr (space + 1), found != overrides.end() ? found->second : reply);
        }
    }

    /** Points a settings store at a loopback server. */
    inline void useServer (QlsSettings& settings, const LoopbackServer& server)
    {
        settings.setEnvironment (QlsSettings::Environment::development);
        settings.setValue ("devApiBase", server.baseUrl() + "api/");
        settings.setValue ("devWebBase", server.baseUrl());
    }

    /** Stands in for the user's browser while it exists: records the pages it is asked to open. */
    struct FakeBrowser
    {
        FakeBrowser()
        {
            previous = qls::setBrowserOpener ([this] (const juce::String& url)
                {
                    const juce::ScopedLock sl (lock);
                    pages.add (url);
                    opened = true;
                    return opens.load(); });
        }

        ~FakeBrowser() { qls::setBrowserOpener (previous); }

        juce::StringArray openedPages() const
        {
            const juce::ScopedLock sl (lock);
            return pages;
        }

        std::atomic<bool> opens { true };
        std::atomic<bool> opened { false };
        juce::CriticalSection lock;
        juce::StringArray pages;
        qls::BrowserOpener previous;
    };

    /** Counts the session events of a user control. */
    struct SessionEvents : QlsUserControl::Listener
    {
        void loggedOut() override { ++logouts; }
        void firstLoginCompleted() override { ++firstLogins; }
        int logouts = 0;
        int firstLogins = 0;
    };

    /** One instance's session parts around a loopback server, without a processor. */
    struct SessionRig
    {
        TempHome home;
        ApiRig service;
        QlsCredentialCache cache { home.folder().getChildFile ("quillora.usr") };
        QlsCurrentUser user;
        QlsAsync pool;
        QlsUserControl control { service.api, cache, user, service.ui, pool };
        SessionEvents events;

        SessionRig() { control.addListener (&events); }
        ~SessionRig()
        {
            control.removeListener (&events);
            pool.shutdown();
        }

        LoopbackServer& server() { return service.server; }

        bool waitForState (int state, int timeoutMs = 10000)
        {
            return runMessageLoopUntil ([&]
                { return control.getLoginState() == state && (control.getLoginThread() == nullptr || ! control.getLoginThread()->isThreadRunning()); },
                timeoutMs);
        }

        /** Notice texts queued for the banner so far. */
        juce::StringArray notices() const
        {
            juce::StringArray texts;

            for (const auto& n : service.ui.getPendingNotifications())
                texts.add (n.message);

            return texts;
        }

        /** Requests whose body contains the fragment. */
        int countRequests (const std::string& path, const std::string& bodyFragment = {})
        {
            int n = 0;

            for (const auto& r : server().requestsTo (path))
                if (r.body.find (bodyFragment) != std::string::npos)
                    ++n;

            return n;
        }
    };
}
