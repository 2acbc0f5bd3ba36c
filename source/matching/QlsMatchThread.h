#pragma once

#include "service/QlsFilterCriteria.h"

#include <juce_core/juce_core.h>

class QuilloraApi;
class QlsMatcher;

//==============================================================================
/** What the two match threads share: the copies they run with, and what happens to the answer of
    the get-matches call.

    A match thread keeps its inputs after it has run, so that the matcher can start the same object
    again (a retry, or a re-run with other filter choices). Every final subclass stops the thread in
    its own destructor (5000 ms), before its members go.
*/
class QlsMatchThread : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 5000;

    /** The filter choices of the next run. Message thread, while the thread is not running. */
    void setChoices (const QlsFilterChoices& newChoices) { choices = newChoices; }
    const QlsFilterChoices& getChoices() const noexcept { return choices; }

    double getTempo() const noexcept { return tempo; }

    /** The matcher's number for the request the next run serves; its outcome is handed over with
        it, so that the matcher can tell a superseded request's outcome. Message thread, while the
        thread is not running. */
    void setRequest (juce::uint64 newRequest) noexcept { request = newRequest; }
    juce::uint64 getRequest() const noexcept { return request; }

protected:
    QlsMatchThread (const juce::String& name, QuilloraApi& api, QlsMatcher& matcher, const QlsFilterChoices& initialChoices, double bpm);

    /** Sends the file for matches and hands the outcome to the matcher: data (with key-derived
        shifts outside harmony mode) or a failure that a retry may mend. Nothing is reported when
        the thread was asked to stop meanwhile. True when data came back. Own thread. */
    bool sendForMatches (const juce::String& path);

    QuilloraApi& api;
    QlsMatcher& matcher;

private:
    QlsFilterChoices choices;
    double tempo;
    juce::uint64 request = 0;

    JUCE_DECLARE_NON_COPYABLE (QlsMatchThread)
};
