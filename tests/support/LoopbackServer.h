#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qls::test
{
    /** One request as the server received it. Header names are stored in lower case. */
    struct RecordedRequest
    {
        std::string method;
        std::string path;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;

        /** The first header of that name (any case), or empty. */
        std::string header (const std::string& name) const;
        bool hasHeader (const std::string& name) const;
    };

    /** What the server answers to one request. */
    struct ScriptedReply
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        int delayMs = 0;
        /** When not negative: only this many body bytes are sent before the connection is
            closed, while Content-Length still announces the whole body. */
        int cutAfterBytes = -1;
        /** Closes the connection without a reply (after the delay), as a service that dies while
            it handles the request. */
        bool hangUp = false;

        static ScriptedReply json (const std::string& body, int status = 200);
        static ScriptedReply text (const std::string& body, int status, const std::string& contentType = "text/plain");
    };

    /** A real HTTP/1.1 server on 127.0.0.1 and a free port, running on its own thread for the
        object's lifetime. It records every request byte for byte and answers from a script: the
        replies set for a method and path are used in order, the last one for every later request.
        Unscripted requests get 404. One request per connection ("Connection: close"), each
        connection on its own thread; a delayed reply ends early when the server is destroyed.

        Built on JUCE's sockets rather than a server library because the request bodies must be
        recorded exactly as sent, multipart ones included, which cpp-httplib 0.11 parses away. */
    class LoopbackServer
    {
    public:
        LoopbackServer();
        ~LoopbackServer();

        int port() const noexcept;

        /** "http://127.0.0.1:<port>/" */
        juce::String baseUrl() const;

        void on (const std::string& method, const std::string& path, ScriptedReply reply);

        /** The reply to every later request for the method and path, in place of those queued. */
        void onlyFromNow (const std::string& method, const std::string& path, ScriptedReply reply);

        /** The reply to every request that has no script of its own, instead of 404. */
        void onAnyOther (ScriptedReply reply);

        std::vector<RecordedRequest> requests() const;
        std::vector<RecordedRequest> requestsTo (const std::string& path) const;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
    };
}
