#pragma once

#include "account/SessionRig.h"
#include "plugin/QlsProcessor.h"

#include <memory>

namespace qls::test
{
    /** One plug-in instance with a healthy scripted service on a loopback server, for the paged
        lists and purchases. The update check is stopped so that its notice stays out of the way. */
    struct LibraryRig
    {
        explicit LibraryRig (const Overrides& overrides = {})
        {
            scriptAccountService (server, overrides);
            processor = std::make_unique<QlsProcessor>();
            context().updateDetector().shutDown();
            useServer (context().settings(), server);
        }

        ~LibraryRig() { processor.reset(); }

        QlsContext& context() { return processor->getContext(); }
        QlsUserControl& control() { return context().userControl(); }

        /** Lines of the plug-in's log holding `fragment`. Read from its file: swapping JUCE's
            logger while the instance's threads log would race with them. */
        int logged (const juce::String& fragment) const { return countOccurrences (home.logFile().loadFileAsString(), fragment); }

        /** Logs in and waits for the first-login step too, which replaces the filter choices. */
        bool logIn()
        {
            control().beginLoginWithNewCredentials ("ann@example.com", "pw", false);
            return runMessageLoopUntil ([this]
                { return control().isLoggedIn() && ! context().filterHolder().getCriteria().groups.empty(); },
                10000);
        }

        /** Waits until the list has finished every load it started. */
        static bool settle (QlsPagedList& list)
        {
            return runMessageLoopUntil ([&list]
                { return ! list.isLoading(); },
                10000);
        }

        /** How many notices with this text are queued for the banner. */
        int noticeCount (const juce::String& text) const
        {
            int n = 0;

            for (const auto& notice : processor->getContext().uiAccess().getPendingNotifications())
                if (notice.message == text)
                    ++n;

            return n;
        }

        int requestCount (const std::string& path) const { return (int) server.requestsTo (path).size(); }

        TempHome home;
        LoopbackServer server;
        std::unique_ptr<QlsProcessor> processor;
    };
}
