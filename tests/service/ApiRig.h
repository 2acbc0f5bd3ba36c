/*
 * Puts a real client in front of a scripted server, so that a test checks whole exchanges without
 * leaving the machine. The constructor turns the settings to the development environment and
 * enters the server's address in them; the test then scripts its replies and calls the api. The
 * static helpers build login replies and read recorded multipart bodies.
 */
#pragma once

#include "service/QuilloraApi.h"
#include "support/LoopbackServer.h"

namespace qls::test
{
    /** A service client in the development environment, pointed at its own loopback server. */
    struct ApiRig
    {
        /* Members are built in this order and destroyed in reverse: settings needs the file, and
           api takes settings and ui, so api goes first and the server last. */
        LoopbackServer server;
        juce::TemporaryFile settingsFile { ".settings" };
        QlsSettings settings { settingsFile.getFile() };
        QlsUiAccess ui;
        QuilloraApi api { settings, ui };

        ApiRig()
        {
            settings.setEnvironment (QlsSettings::Environment::development);
            settings.setValue ("devApiBase", server.baseUrl() + "api/");
            settings.setValue ("devWebBase", server.baseUrl());
        }

        /** A version check that passes. */
        void scriptVersionOk()
        {
            server.on ("GET", "/api/version", ScriptedReply::json (R"({"active":["v4","v5"],"current":"v5"})"));
            server.on ("GET", "/api/plugin_version", ScriptedReply::json (R"({"current":"v2.1.0","previous":["v2.0.1"],"active":["v2.1.0"]})"));
        }

        /* A negative offset gives a time already past, which makes an expired login. */
        static std::string isoIn (juce::int64 ms)
        {
            return juce::Time (juce::Time::currentTimeMillis() + ms).toISO8601 (true).toStdString();
        }

        static std::string loginReply (juce::int64 expiresInMs, const std::string& token = "ACCESS-TOKEN-0123456789", const std::string& refresh = "REFRESH-0123456789")
        {
            return R"({"token":")" + token + R"(","expiresIn":")" + isoIn (expiresInMs) + R"(","refresh_token":")" + refresh + R"(","username":"ann"})";
        }

        /** The value of a named field in a multipart body. */
        static std::string multipartField (const std::string& body, const std::string& name)
        {
            /* The marker takes in the blank line after the part's headers, so a part whose name is
               followed by a filename is reported absent. */
            const auto marker = "name=\"" + name + "\"\r\n\r\n";
            const auto start = body.find (marker);

            if (start == std::string::npos)
                return "<absent>";

            /* The value runs to the next line break followed by two dashes; with none there,
               substr stops at the end of the body. */
            const auto from = start + marker.size();
            return body.substr (from, body.find ("\r\n--", from) - from);
        }
    };
}
