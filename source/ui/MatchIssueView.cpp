/*
 * Shows a failed match as a title, an alert mark and the matcher's error message above a
 * pill-shaped Retry button. The constructor takes the texts from the matcher once, resized divides
 * the panel into rectangles and paint fills them. A click hands the failure back to the matcher,
 * as a retry or a dismissal, and then switches to the recording panel.
 */
#include "MatchIssueView.h"

#include "matching/QlsInstance.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsImageComponentBase.h"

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
    // Half the height as corner radius makes both ends half circles: 21 for the height of 42 that
    // resized gives the button.
    g.fillRoundedRectangle (bounds, bounds.getHeight() / 2.0f);
    g.setColour (scheme[1]);
    g.setFont (qls::makeFont (qls::bold, 22.0f));
    g.drawText ("Retry", getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
MatchIssueView::MatchIssueView (QlsInstance& c, QlsColourScheme& s)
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

    pictureSource = QlsImageComponentBase::parseSvg (qls::assets::text ("notification-error.svg"));
}

MatchIssueView::~MatchIssueView()
{
    retryButton.removeListener (this);
}

void MatchIssueView::resized()
{
    const auto w = getWidth(), h = getHeight();
    titleRect = { 5, 5, w - 10, juce::jmin (h - 10, 80) };

    // The button's band takes up to 82 at the bottom, less when the title leaves less, and its
    // height stops at 0.
    const auto bandHeight = juce::jmin (82, juce::jmax (0, h - 5 - titleRect.getBottom()));
    const auto bandTop = h - 5 - bandHeight;
    retryButton.setBounds ((w - 160) / 2 + 5, bandTop + 20, 150, 42);

    // The message under a large alert mark, the two centred together in the space left.
    const auto space = juce::Rectangle<int>::leftTopRightBottom (5, titleRect.getBottom(), w - 5, bandTop);
    const auto block = juce::jmin (space.getHeight(), 64 + 16 + 90);
    // At 414 by 700 the space runs from 85 to 613, so the block of 170 starts at 85 + (528 - 170)
    // / 2 = 264.
    const auto top = space.getY() + (space.getHeight() - block) / 2;
    pictureRect = juce::Rectangle<int> ((w - 64) / 2, top, 64, juce::jmin (64, block));
    // Both edges stop at the end of the space, so in a low panel the message loses height instead
    // of running into the button's band.
    messageRect = juce::Rectangle<int>::leftTopRightBottom (5, juce::jmin (space.getBottom(), pictureRect.getBottom() + 16), w - 5, juce::jmin (space.getBottom(), top + block));
}

void MatchIssueView::paint (juce::Graphics& g)
{
    g.setColour (scheme[59]);

    g.setFont (qls::makeFont (qls::bold, 26.0f));
    g.drawText (title, titleRect, juce::Justification::centred, false);

    // Recoloured when the scheme has changed since the last paint, not on every paint.
    if (pictureSource != nullptr && (picture == nullptr || pictureColour != scheme[59]))
    {
        pictureColour = scheme[59];
        picture = QlsImageComponentBase::recoloured (*pictureSource, pictureColour);
    }
    // Without a drawable from the SVG the mark is left out; title and message still show.
    if (picture != nullptr)
        picture->drawWithin (g, pictureRect.toFloat(), juce::RectanglePlacement::centred, 0.6f);

    g.setFont (qls::makeFont (qls::bold, 20.0f));
    g.drawFittedText (message, messageRect, juce::Justification::centredTop, 3);
}

void MatchIssueView::buttonClicked (juce::Button*)
{
    auto& matcher = context.matcher();
    if (matcher.isRetryable())
        matcher.retryMatch();
    else
        matcher.dismissFailure();

    retryButton.setVisible (false);
    context.uiAccess().setPanelMode (qls::PanelMode::recording);
}
