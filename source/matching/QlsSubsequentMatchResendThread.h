#pragma once

#include "matching/QlsMatchThread.h"

//==============================================================================
/** Sends an upload file again, unchanged, with other filter choices
    ("QlsSubsequentMatchResendThread"). */
class QlsSubsequentMatchResendThread final : public QlsMatchThread
{
public:
    /** Message thread. */
    QlsSubsequentMatchResendThread (QuilloraApi& api, QlsMatcher& matcher, const QlsFilterChoices& initialChoices, const juce::String& file, double bpm);

    /** Asks the thread to stop and waits up to 5000 ms. Message thread. */
    ~QlsSubsequentMatchResendThread() override;

    const juce::String& getPath() const noexcept { return path; }

private:
    void run() override;

    juce::String path;
};
