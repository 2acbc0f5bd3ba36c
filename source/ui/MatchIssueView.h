#pragma once

#include "ui/QlsView.h"

//==============================================================================
/** The pill that retries a failed match. Message thread. */
class QlsRetryButton : public juce::Button
{
public:
    explicit QlsRetryButton (QlsColourScheme& scheme);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
};

//==============================================================================
/** The panel of a failed match: what went wrong and a Retry button that retries the match when
    the failure allows it, or clears it, and returns to recording. Message thread. */
class MatchIssueView : public qls::View, private juce::Button::Listener
{
public:
    MatchIssueView (QlsInstance&, QlsColourScheme&);
    ~MatchIssueView() override;

    int getHeaderStyle() const override { return 1; }
    bool showsMenu() const override { return true; }
    bool showsUserButton() const override { return true; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;

    QlsRetryButton retryButton;
    juce::String title, message;
    juce::Rectangle<int> titleRect, messageRect, pictureRect;
    std::unique_ptr<juce::Drawable> pictureSource, picture; // the alert mark above the message
    juce::Colour pictureColour;
};
