#pragma once

#include "audio/QlsSampleStore.h"
#include "matching/BuyOperation.h"
#include "matching/MatcherRig.h"
#include "plugin/QlsProcessor.h"
#include "support/TestLogin.h"

#include <future>

namespace qls::test
{
    constexpr const char* offlineNotice = "Offline, please check your internet connection or contact our support";
    constexpr const char* noMatchesMessage = "API did not return valid matches.";

    /** One plug-in instance, whole, pointed at a service base URL ("http://host:port/"), with the
        update check stopped so that its notice stays out of the way. Each fault is driven through
        the calls the panels make. Message thread. */
    struct FaultPlugin
    {
        explicit FaultPlugin (const juce::String& base)
            : processor (std::make_unique<QlsProcessor>())
        {
            context().updateDetector().shutDown();
            pointAt (base);
        }

        QlsContext& context() { return processor->getContext(); }
        QlsUserControl& control() { return context().userControl(); }

        void pointAt (const juce::String& base)
        {
            auto& settings = context().settings();
            settings.setEnvironment (QlsSettings::Environment::development);
            settings.setValue ("devApiBase", base + "api/");
            settings.setValue ("devWebBase", base);
        }

        /** A subscriber's session as a login that happened before the fault leaves it. */
        void openSession() { completeTestLogin (control()); }

        /** A password login; true when it ended logged in. */
        bool logIn (const juce::String& email, const juce::String& password, int timeoutMs = 20000)
        {
            control().beginLoginWithNewCredentials (email, password, false);
            runMessageLoopUntil ([this]
                {
                    const auto* thread = control().getLoginThread();
                    return (thread == nullptr || ! thread->isThreadRunning())
                           && (control().getLoginState() == QlsUserControl::loggedIn || control().getLoginState() == QlsUserControl::loggedOut); },
                timeoutMs);
            return control().isLoggedIn();
        }

        /** Starts a match of 8 s of a 220 Hz tone at 120 bpm, as the recorder hands it over. */
        void startMatch()
        {
            context().matcher().startMatch (MatcherRig::capture (8.0, 0.5f), 8 * 48000, 48000.0, 120.0);
        }

        /** Waits until the matcher has left `matching`; true when it did in time. */
        bool waitForMatch (int timeoutMs = 30000)
        {
            return runMessageLoopUntil ([this]
                { return ! context().matcher().isMatching(); },
                timeoutMs);
        }

        bool settle (QlsPagedList& list, int timeoutMs = 30000)
        {
            return runMessageLoopUntil ([&list]
                { return ! list.isLoading(); },
                timeoutMs);
        }

        struct Purchase
        {
            bool finished = false;
            bool success = false;
            juce::String message;
        };

        /** Buys a loop as its row does and waits for the completion. */
        Purchase buy (const juce::String& loopId, int points)
        {
            auto outcome = std::make_shared<Purchase>();
            BuyOperation::start (context(), loopId, points, [outcome] (bool success, const juce::String& message)
                {
                    outcome->finished = true;
                    outcome->success = success;
                    outcome->message = message; });
            runMessageLoopUntil ([outcome]
                { return outcome->finished; },
                30000);
            return *outcome;
        }

        juce::StringArray notices()
        {
            juce::StringArray texts;

            for (const auto& n : context().uiAccess().getPendingNotifications())
                texts.add (n.message);

            return texts;
        }

        std::unique_ptr<QlsProcessor> processor;
    };

    /** The sample store's fetch, on a worker thread as the preview and drag-out threads call it. */
    inline juce::File fetchOnWorker (const juce::String& loopId, bool owned, const juce::String& url)
    {
        return std::async (std::launch::async, [=]
            { return fetchSampleFile (loopId, owned, url); })
            .get();
    }

    /** Every file under a folder, at any depth. */
    inline juce::Array<juce::File> filesUnder (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    /** The base URL of a port on which nothing listens any more. */
    inline juce::String deadServiceBase()
    {
        LoopbackServer gone;
        return gone.baseUrl();
    }
}
