#pragma once

#include "account/QlsUserControl.h"

class QlsContext;

//==============================================================================
/** The processor's start-up thread ("QlsStartupThread"): after the first successful login of the
    instance it fetches the filter criteria and starts the user's filter choices afresh from them.
    Later logins leave the choices alone. */
class QlsFirstLoginBootstrapThread : public juce::Thread, public QlsUserControl::Listener
{
public:
    /** Message thread. */
    explicit QlsFirstLoginBootstrapThread (QlsContext& context);

    /** Stops the thread, waiting up to 5000 ms. Message thread. */
    ~QlsFirstLoginBootstrapThread() override;

    void loggedOut() override {}

    /** Starts the thread unless it is running. Message thread. */
    void firstLoginCompleted() override;

    void run() override;

private:
    QlsContext& context;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QlsFirstLoginBootstrapThread)
};
