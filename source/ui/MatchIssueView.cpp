/*
 * Turns a failed match into two lines of text and one button. The constructor reads title and
 * message from the matcher once, and paint draws them into the rectangles that resized computes. A
 * click asks the matcher whether the failure is retryable, acts on it and switches to the
 * recording panel either way.
 */
#include "MatchIssueView.h"

#include "core/QlsContext.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsFonts.h"

QlsRetryButton::QlsRetryButton (QlsColourScheme& s)
    : juce::Button ("retry-btn"),
      scheme (s)
{
    setTitle ("Retry");
}

void QlsRetryButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (scheme[2]);
    g.fillRoundedRectangle (bounds, bounds.getHeight() / 2.0f);
    g.setColour (scheme[1]);
    g.setFont (qls::makeFont (qls::bold, 22.0f));
    g.drawText ("Retry", getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
MatchIssueView::MatchIssueView (QlsContext& c, QlsColourScheme& s)
    : qls::View (c, s),
      retryButton (s)
{
    setName ("matching issues");
    setTitle ("Matching issue");

    // The failure does not change while this panel shows: a retry or a dismissal leaves it.
    title = c.matcher().isRateLimited() ? "Rate limit..." : "Something Went Wrong...";
    message = c.matcher().getErrorMessage();
    setDescription (message);
    addAndMakeVisible (retryButton);
    retryButton.addListener (this);
}

MatchIssueView::~MatchIssueView()
{
    retryButton.removeListener (this);
}

void MatchIssueView::resized()
{
    const auto w = getWidth(), h = getHeight();
    titleRect = { 5, 5, w - 10, juce::jmin (h - 10, 80) };

    // The button band takes 82 pixels above the bottom margin, or what the title leaves, but never
    // a negative height. With h = 600 the title ends at 85, the band starts at 513, the button
    // sits at 533 and the message fills 85 to 513.
    const auto bandHeight = juce::jmin (82, juce::jmax (0, h - 5 - titleRect.getBottom()));
    const auto bandTop = h - 5 - bandHeight;
    retryButton.setBounds ((w - 160) / 2 + 5, bandTop + 20, 150, 42);

    messageRect = juce::Rectangle<int>::leftTopRightBottom (5, titleRect.getBottom(), w - 5, bandTop);
}

void MatchIssueView::paint (juce::Graphics& g)
{
    g.setColour (scheme[59]);

    g.setFont (qls::makeFont (qls::bold, 26.0f));
    g.drawText (title, titleRect, juce::Justification::centred, false);

    g.setFont (qls::makeFont (qls::bold, 20.0f));
    g.drawFittedText (message, messageRect, juce::Justification::centred, 3);
}

void MatchIssueView::buttonClicked (juce::Button*)
{
    auto& matcher = context.matcher();
    if (matcher.isRetryable())
        matcher.retryMatch();
    else
        matcher.dismissFailure();

    // The panel switch comes last, so nothing here uses the view after it.
    retryButton.setVisible (false);
    context.uiAccess().setPanelMode (qls::PanelMode::recording);
}
