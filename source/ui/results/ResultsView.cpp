/*
 * Lays out and paints the results panels: the matches panel with its mode buttons, and the paged
 * lists with their page, refresh and filter controls. A panel passes its data to setData, which
 * wraps it in a new ResultsLBM for the list box. The paged panels work in a cycle: loadPage asks
 * for a page, startLoading shows the spinner, and poll looks for the result on a timer, which it
 * stops once a page is there. What poll stores (total, itemsOnPage, allFilteredOut) then decides
 * the layout, the painting and which buttons act.
 */
#include "ResultsView.h"

#include "matching/QlsInstance.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsImageComponentBase.h"

namespace
{
    constexpr int shadowDepth = 25;

    void setScrollSteps (juce::ListBox& list)
    {
        if (auto* viewport = list.getViewport())
            viewport->setSingleStepSizes (20, 15);
    }

    // Darkest at the outer edge and clear shadowDepth pixels further in. A top area starting at y
    // 34 fades out at 59; a bottom area ending at 600 fades out at 575. The coordinates are the
    // panel's own, so a gradient fits only the area it was made for.
    juce::ColourGradient shadowGradient (juce::Rectangle<int> area, bool fromTop, const QlsColourScheme& scheme)
    {
        // The edge where rows scroll out of sight.
        const auto dark = scheme.shadow (0x33);
        const auto clear = juce::Colours::transparentBlack;
        const auto edge = (float) (fromTop ? area.getY() : area.getBottom());
        const auto inner = fromTop ? edge + (float) shadowDepth : edge - (float) shadowDepth;
        return { dark, 0.0f, edge, clear, 0.0f, inner, false };
    }
}

//==============================================================================
ResultsView::ResultsView (QlsInstance& c, QlsColourScheme& s)
    : qls::View (c, s)
{
    listBox.setName ({});
    listBox.setModel (nullptr);
    listBox.setRowHeight (131);
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    if (auto* viewport = listBox.getViewport())
        viewport->setScrollBarThickness (13);
    auto& bar = listBox.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, scheme[30]);
    bar.getProperties().set ("spacing", 3);
    addAndMakeVisible (listBox);
}

ResultsView::~ResultsView()
{
    // Detached before the members go, so that the list box cannot call a deleted model, whichever
    // of the two is destroyed first.
    listBox.setModel (nullptr);
}

// Null data leaves the list without a model, while an empty set gets a model with no rows;
// MatchesResultsView::paint tells the two apart and shows its message only for the second.
void ResultsView::setData (std::shared_ptr<QlsMatchData> data)
{
    auto next = data != nullptr ? std::make_unique<ResultsLBM> (context, *this, std::move (data)) : nullptr;
    // The list box must switch over while the old model is still alive: the assignment below
    // deletes that model, and until then the list box and its rows refer to it.
    listBox.setModel (next.get());
    model = std::move (next);
    listBox.updateContent();
    repaint(); // an empty set draws its message over the list
}

// Called from the resized of each kind of panel with the height its own controls take up. The
// shadow gradients are made here and not per paint, so they have the scheme's colours as of the
// last layout.
void ResultsView::layOutList (int top)
{
    const auto w = getWidth(), h = getHeight();
    // The shadows shrink with the list: 40 pixels of height and a top of 34 leave 6 pixels, and a
    // panel shorter than top leaves none.
    const auto depth = juce::jmin (juce::jmax (0, h - top), shadowDepth);
    topShadow = { 0, top, w, depth };
    bottomShadow = { 0, h - depth, w, depth };
    topGradient = shadowGradient (topShadow, true, scheme);
    bottomGradient = shadowGradient (bottomShadow, false, scheme);
    // The list spans the panel; each row keeps the same margin on both sides inside it, and the
    // scroll bar, when there is one, sits in the right-hand margin (ResultRowComponent::resized).
    listBox.setBounds (0, top, w, juce::jmax (0, h - top));
    // Has to follow setBounds: ListBox::resized sets the vertical step to the row height, 131
    // pixels here, which would make the wheel jump by whole rows.
    setScrollSteps (listBox);
}

void ResultsView::resized()
{
    layOutList (0);
}

// Drawn over the children because the rows would cover anything painted in paint.
void ResultsView::paintOverChildren (juce::Graphics& g)
{
    g.setGradientFill (topGradient);
    g.fillRect (topShadow);
    g.setGradientFill (bottomGradient);
    g.fillRect (bottomShadow);
}

//==============================================================================
QlsMatchModeButton::QlsMatchModeButton (const juce::String& t, QlsColourScheme& s)
    : juce::Button (t + "-btn"),
      scheme (s),
      text (t)
{
    // "Match mode: Harmony", and which of the three is chosen.
    setTitle ("Match mode: " + t.substring (0, 1) + t.substring (1).toLowerCase());
    // This alone does not make a click flip the state; MatchesResultsView sets it from the filter
    // choices.
    setToggleable (true);
}

void QlsMatchModeButton::resized()
{
    const auto b = getLocalBounds().toFloat();
    textArea = b.withTrimmedTop (2.0f).withTrimmedBottom (1.0f);
    // The last pixel row of the button, 3 pixels in from either side. At a height of 26 that is y
    // 25, where the matches panel draws its dividing line, so the underline of the chosen mode
    // lies on top of that line.
    underline = { 3.0f, b.getHeight() - 1.0f, b.getWidth() - 6.0f, 1.0f };
}

void QlsMatchModeButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto on = getToggleState();
    g.setFont (qls::makeFont (on ? qls::bold : qls::regular, 18.0f).withExtraKerningFactor (0.05f));
    // The chosen state wins over hovering: a chosen button looks the same with the mouse over it.
    g.setColour (scheme.text (on ? 21 : (highlighted ? 23 : 22)));
    g.drawText (text, textArea, juce::Justification::centredTop, false);

    if (on)
    {
        g.setColour (scheme[20]);
        g.fillRect (underline);
    }
}

//==============================================================================
MatchesResultsView::MatchesResultsView (QlsInstance& c, QlsColourScheme& s)
    : ResultsView (c, s)
{
    setTitle ("Matches");
    int mode = 1;
    {
        auto& filters = context.filterHolder();
        // Held just for the read; the buttons and the matcher are dealt with after its release.
        const juce::ScopedLock sl (filters.getLock());
        mode = filters.getChoices().matchMode;
    }

    // The buttons are numbered from 1 in the order of the array, so mode 2 switches on rhythm. The
    // order has to agree with the values of MatchMode that buttonClicked passes on.
    int m = 1;
    for (auto* b : { &harmony, &rhythm, &drums })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
        // The listener is already attached, so a notification here would arrive in buttonClicked
        // as if the user had clicked.
        b->setToggleState (m++ == mode, juce::dontSendNotification);
    }

    auto& matcher = context.matcher();
    // In any other state the panel stays without a model, and so without the message for an empty
    // result.
    if (matcher.getState() == MatchState::resultsReady)
        setData (matcher.getCurrentData());

    noMatchesSource = QlsImageComponentBase::parseSvg (qls::assets::text ("menu-matches.svg"));
}

MatchesResultsView::~MatchesResultsView()
{
    for (auto* b : { &harmony, &rhythm, &drums })
        b->removeListener (this);
}

void MatchesResultsView::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto rowHeight = juce::jmin (h, 26);
    auto x = 15;
    for (auto [button, width] : { std::pair { &harmony, 127 }, std::pair { &rhythm, 128 }, std::pair { &drums, 127 } })
    {
        // Clips a button at the panel's edge while x still moves on by the full width. In a panel
        // 200 wide, harmony gets its 127, rhythm starts at 142 and gets 58, and drums starts at
        // 270 and gets 0.
        button->setBounds (x, 0, juce::jlimit (0, width, w - x), rowHeight);
        x += width;
    }
    line = { 0, 25, w, 1 };
    layOutList (27);

    // Centres a block of 350 by 150 in the space below the buttons. In a panel of 450 by 477, l is
    // 50 and b is 177, which puts the picture at 197, 170. The body text is not held to the block
    // and may use the panel's width less 16 pixels on each side.
    const auto l = (w - 350) / 2, b = 27 + (h - 27 - 150) / 2;
    pictureArea = { l + 147, b - 7, 55, 55 };
    headingArea = { l, b + 52, 350, 18 };
    bodyArea = { 16, b + 84, juce::jmax (0, w - 32), 40 };
}

void MatchesResultsView::paint (juce::Graphics& g)
{
    g.setColour (scheme[45]);
    g.fillRect (line);

    // A capture the service found nothing for: say so, as the empty pages do.
    if (getModel() != nullptr && getModel()->getNumRows() == 0)
    {
        // Recoloured when the scheme has changed since the last paint, not on every paint.
        if (noMatchesSource != nullptr && (noMatchesPicture == nullptr || noMatchesColour != scheme[34]))
        {
            noMatchesColour = scheme[34];
            noMatchesPicture = QlsImageComponentBase::recoloured (*noMatchesSource, noMatchesColour);
        }
        // The picture is null when the SVG could not be parsed; the heading and the body are drawn
        // all the same.
        if (noMatchesPicture != nullptr)
            noMatchesPicture->drawWithin (g, pictureArea.toFloat(), juce::RectanglePlacement::centred, 0.5f);
        g.setColour (scheme[34]);
        g.setFont (qls::makeFont (qls::bold, 29.0f));
        g.drawText (noMatchesHeading, headingArea, juce::Justification::centred, false);
        g.setColour (scheme.text (35));
        g.setFont (qls::makeFont (qls::regular, 16.0f));
        g.drawFittedText (noMatchesBody, bodyArea, juce::Justification::centredTop, 2, 1.0f);
    }
}

void MatchesResultsView::buttonClicked (juce::Button* b)
{
    if (b == &harmony)
        setMatchMode ((int) MatchMode::harmony);
    else if (b == &rhythm)
        setMatchMode ((int) MatchMode::rhythm);
    else if (b == &drums)
        setMatchMode ((int) MatchMode::drums);
}

// Choosing the current mode again changes nothing and sends no request.
void MatchesResultsView::setMatchMode (int mode)
{
    auto& filters = context.filterHolder();
    {
        // One lock spans the read, the comparison and the write, so that no change made by another
        // thread under this lock is overwritten with the older copy. It is released before the
        // playback, the matcher and the panel are called.
        const juce::ScopedLock sl (filters.getLock());
        auto choices = filters.getChoices();
        if (choices.matchMode == mode)
            return;
        choices.matchMode = mode;
        filters.setChoices (choices);
    }

    context.playback().stopPreview();
    // Comes after the new mode is stored, so that a request built from the filter choices carries
    // it.
    context.matcher().resendMatch();
    context.uiAccess().setPanelMode (qls::PanelMode::recording);
}

//==============================================================================
QlsLoadingSpinner::QlsLoadingSpinner (QlsColourScheme& s)
    : QlsShowingTimer (static_cast<juce::Component&> (*this)),
      scheme (s)
{
    setInterceptsMouseClicks (false, false);
}

// Ties the animation to visibility: a hidden spinner uses no timer, and showing it again continues
// from the angles it had.
void QlsLoadingSpinner::visibilityChanged()
{
    if (isVisible())
        startTimerHz (framesPerSecond);
    else
        stopTimer();
}

void QlsLoadingSpinner::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    textArea = { (w - 160.0f) / 2.0f, (h - 50.0f) / 2.0f, 160.0f, 50.0f };
    circle = { (w - 180.0f) / 2.0f, (h - 180.0f) / 2.0f, 180.0f, 180.0f };
}

// One frame of the animation. The tail turns by half a circle per second's worth of frames and the
// head 1.8 times as fast, so the arc between them grows by 0.8 of a step each frame.
void QlsLoadingSpinner::step()
{
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;
    const auto stepAngle = juce::MathConstants<float>::pi / (float) framesPerSecond;
    const auto oldStart = startAngle;
    startAngle += stepAngle;
    // The head runs ahead of the tail until the arc is nearly a full circle, then jumps back a
    // turn and a half, which reads as the arc closing and opening again.
    endAngle += 1.8f * stepAngle;
    // Taking off 4π turns an arc just over 2π long into one of about -2π. It then shrinks to
    // nothing and opens up to a full circle again, which takes about 5 seconds' worth of frames.
    if (oldStart + twoPi < endAngle)
        endAngle -= 2.0f * twoPi;
    // Both angles lose a turn together, which keeps the arc between them and stops the values from
    // growing for as long as the spinner runs.
    if (startAngle > twoPi && endAngle > twoPi)
    {
        startAngle -= twoPi;
        endAngle -= twoPi;
    }
    repaint();
}

void QlsLoadingSpinner::paint (juce::Graphics& g)
{
    g.setColour (scheme[32]);
    g.setFont (qls::makeFont (qls::regular, 36.0f));
    g.drawText ("Loading", textArea, juce::Justification::centred, false);

    g.setColour (scheme[52]);
    // The line is centred on its path, so the inset of 5 keeps a ring 10 wide inside circle. With
    // a radius of 85 the ring covers 80 to 90, and the arc, 6 wide on the same path, covers 82 to
    // 88 and leaves a rim of 2 on both sides.
    g.drawEllipse (circle.reduced (5.0f), 10.0f);

    juce::Path arc;
    const auto r = circle.reduced (5.0f);
    arc.addCentredArc (r.getCentreX(), r.getCentreY(), r.getWidth() / 2.0f, r.getHeight() / 2.0f, 0.0f, startAngle, endAngle, true);
    g.setColour (scheme.graphic (53));
    g.strokePath (arc, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
const char* const PaginatedFilterableResultsView::allFilteredOutHeading = "All filtered out!";
const char* const PaginatedFilterableResultsView::allFilteredOutBody = "Your currently active filters do not match any tracks on this page";

PaginatedFilterableResultsView::PaginatedFilterableResultsView (QlsInstance& c, QlsColourScheme& s)
    : ResultsView (c, s),
      QlsShowingTimer (static_cast<juce::Component&> (*this)),
      previousPage ("Page Forward", s, qls::assets::text ("page-previous.svg")),
      nextPage ("Page Back", s, qls::assets::text ("page-next.svg")),
      refresh ("btnRefresh", s, qls::assets::text ("refresh.svg")),
      filterToggle ("btnToggleAPPLYFILTERS", s),
      spinner (s)
{
    refresh.setLabel ("REFRESH");
    refresh.setFont (qls::makeFont (qls::regular, 15.0f));
    filterToggle.setLabel ("APPLY FILTERS");
    filterToggle.setFont (qls::makeFont (qls::regular, 15.0f));

    for (juce::Button* b : { (juce::Button*) &previousPage, (juce::Button*) &nextPage, (juce::Button*) &refresh, (juce::Button*) &filterToggle })
    {
        // Added hidden: the controls appear once poll has a page to go with them.
        addChildComponent (*b);
        b->addListener (this);
    }

    addAndMakeVisible (spinner);
    listBox.setVisible (false);
    // The first load waits for the timer because loadPage is implemented by the derived classes,
    // and a call from this constructor would not reach them.
    startTimer (100);
}

PaginatedFilterableResultsView::~PaginatedFilterableResultsView()
{
    for (juce::Button* b : { (juce::Button*) &previousPage, (juce::Button*) &nextPage, (juce::Button*) &refresh, (juce::Button*) &filterToggle })
        b->removeListener (this);
}

bool PaginatedFilterableResultsView::anyFilterSelected() const
{
    auto& filters = context.filterHolder();
    // Held for the whole loop, since the groups are read in place and not from a copy.
    const juce::ScopedLock sl (filters.getLock());
    for (const auto& group : filters.getChoices().groups)
        if (! group.values.isEmpty())
            return true;
    return false;
}

// One look at the state of the load. The first call starts loading, calls during a load return at
// once, and the first call that finds a page shows it and stops the timer.
void PaginatedFilterableResultsView::poll()
{
    if (! started)
    {
        started = true;
        filterToggle.setToggleState (isFiltered(), juce::dontSendNotification);
        loadPage (page);
        // Also moves the timer from the short first delay to the slower polling interval.
        startLoading();
        return;
    }

    if (isLoading())
        return;

    auto pageData = getPageData();
    if (pageData == nullptr)
    {
        // The load failed; its notice is on the banner. Keep polling: a later load may succeed.
        setData (nullptr);
        return;
    }

    loaded = true;
    // Shows all the controls first; the branch for an empty page hides again those that make no
    // sense there.
    for (juce::Button* b : { (juce::Button*) &previousPage, (juce::Button*) &nextPage, (juce::Button*) &refresh, (juce::Button*) &filterToggle })
        b->setVisible (true);
    spinner.setVisible (false);
    listBox.setVisible (true);

    if (pageData->total != 0)
    {
        total = pageData->total;
        itemsOnPage = (int) pageData->matches.size();
        allFilteredOut = false;
        setData (pageData);
        previousPage.setEnabled (page != 1);
        // Needs a full page and something beyond it. With 20 to a page and 45 in total, page 2 is
        // full and 40 is below 45, so there is a next page; page 3 holds 5 and is the last. With
        // 40 in total, page 2 is full too, but 40 is not below 40.
        nextPage.setEnabled (itemsOnPage == getPageSize() && getPageSize() * page < total);
    }
    else
    {
        total = 0;
        itemsOnPage = 0;
        setData (nullptr);
        previousPage.setVisible (false);
        nextPage.setVisible (false);
        refresh.setVisible (true);
        // Filters get the blame only when filtering is on and at least one value is chosen. The
        // filter button then stays visible, so that the user can switch them off from the empty
        // page.
        allFilteredOut = isFiltered() && anyFilterSelected();
        filterToggle.setVisible (allFilteredOut);
        listBox.setVisible (false);
    }

    stopTimer();
    // Called directly because the positions depend on total and allFilteredOut as well as on the
    // size, and the size has not changed.
    resized();
    repaint();
}

// Hides the list but keeps its model, so the old rows stay in place unseen until poll sets the
// next data. Clearing loaded makes paint stop after the dividing line.
void PaginatedFilterableResultsView::startLoading()
{
    loaded = false;
    for (juce::Button* b : { (juce::Button*) &previousPage, (juce::Button*) &nextPage, (juce::Button*) &refresh, (juce::Button*) &filterToggle })
        b->setVisible (false);
    spinner.setVisible (true);
    listBox.setVisible (false);
    repaint();
    startTimer (500);
}

// Each branch either returns or falls through to the common reload at the end; refresh goes
// straight there and loads the same page again.
void PaginatedFilterableResultsView::buttonClicked (juce::Button* b)
{
    if (b == &previousPage)
    {
        if (! isLoaded() || page == 1)
            return;
        page = juce::jmax (1, page - 1);
    }
    else if (b == &nextPage)
    {
        // The same test that enables the button in poll, made again against the list's present
        // state.
        if (! isLoaded() || itemsOnPage != getPageSize() || page * getPageSize() >= total)
            return;
        ++page;
    }
    else if (b == &filterToggle)
    {
        // setFiltered runs first, so the switch is passed on even when no filter value is chosen.
        // In that case there is no reload, as filtering would not change the page.
        if (! setFiltered (filterToggle.getToggleState()) || ! anyFilterSelected())
            return;
    }
    else if (b != &refresh)
    {
        return;
    }

    context.playback().stopPreview();
    loadPage (page);
    startLoading();
}

juce::String PaginatedFilterableResultsView::pageIndicatorText() const
{
    if (total <= 0)
        return {};
    // Rounds the page count up: 45 results at 20 to a page give 44 / 20 + 1 = 3, and exactly 40
    // give 39 / 20 + 1 = 2. Page 2 of the 45 reads "2/3".
    return juce::String (page) + "/" + juce::String ((total - 1) / getPageSize() + 1);
}

// Has two arrangements: with results the buttons stand in a strip above the list, without any they
// sit centred under the empty message. poll calls it again when the outcome of a load may have
// switched between them.
void PaginatedFilterableResultsView::resized()
{
    const auto w = getWidth(), h = getHeight();
    spinner.setBounds ((w - 250) / 2, (h - 250) / 2, 250, 250);

    nextPage.setBounds (w - 37, 4, 22, 22);
    previousPage.setBounds (w - 97, 4, 22, 22);
    // Fits between the two arrows with a gap of 4 on both sides: previous ends at w - 75, the
    // indicator runs from w - 71 to w - 41, and next starts at w - 37.
    indicatorArea = { w - 71, 4, 30, 22 };

    if (total <= 0)
    {
        const auto l = (w - 350) / 2, b = (h - 150) / 2;
        pictureArea = { l + 147, b - 7, 55, 55 };
        headingArea = { l, b + 52, 350, 18 };
        bodyArea = { l, b + 84, 350, 16 };
        if (allFilteredOut)
        {
            // The pair takes 100 + 10 + 140 = 250 of the block's 350 pixels, hence the 50 at the
            // left; refresh alone is centred by 125.
            refresh.setBounds (l + 50, b + 128, 100, 22);
            filterToggle.setBounds (l + 160, b + 128, 140, 22);
        }
        else
        {
            refresh.setBounds (l + 125, b + 128, 100, 22);
        }
    }
    else
    {
        refresh.setBounds (25, 4, juce::jmin (100, juce::jmax (0, w - 25)), 22);
        // Uses the bounds set above for refresh and previousPage, so it has to come after both. In
        // a panel 300 wide, previousPage starts at 203 and refresh ends at 125, which leaves the
        // filter button 72 of its 140 pixels.
        filterToggle.setBounds (refresh.getRight() + 6, 4, juce::jmin (140, juce::jmax (0, previousPage.getX() - refresh.getRight() - 6)), 22);
    }

    layOutList (34);
}

void PaginatedFilterableResultsView::paint (juce::Graphics& g)
{
    g.setColour (scheme[45]);
    g.fillRect (0, 33, getWidth(), 1);

    // Until a page has loaded, total may still be that of the page before, so neither the message
    // nor the indicator is drawn.
    if (! loaded)
        return;

    if (total == 0)
    {
        paintEmptyState (g, allFilteredOut);
        return;
    }

    g.setColour (scheme[32]);
    g.setFont (qls::makeFont (qls::regular, 15.0f));
    g.drawText (pageIndicatorText(), indicatorArea, juce::Justification::centred, false);
}

void PaginatedFilterableResultsView::paintEmptyPicture (juce::Graphics& g, const juce::Drawable& picture, const juce::String& heading, const juce::String& body)
{
    picture.drawWithin (g, pictureArea.toFloat(), juce::RectanglePlacement::centred, 0.5f);

    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 29.0f));
    g.drawText (heading, headingArea, juce::Justification::centred, false);

    // The drag history's body is wider than the 350 pixels of the picture's column: it may use the
    // panel's width, and a second line before it would be cut.
    g.setColour (scheme.text (35));
    g.setFont (qls::makeFont (qls::regular, 16.0f));
    // Two lines of 16 and a gap of 4 make 36 pixels, which end 8 pixels above the buttons that
    // resized puts at b + 128.
    const auto wide = juce::Rectangle<int> (16, bodyArea.getY(), juce::jmax (0, getWidth() - 32), bodyArea.getHeight() * 2 + 4);
    g.drawFittedText (body, wide, juce::Justification::centredTop, 2, 1.0f);
}

//==============================================================================
PagedListResultsView::PagedListResultsView (QlsInstance& c, QlsColourScheme& s, QlsPagedList& l, const char* emptySvg, const char* heading, const char* body)
    : PaginatedFilterableResultsView (c, s),
      list (l),
      emptyHeading (heading),
      emptyBody (body)
{
    // The artwork is drawn in white; it takes the heading's colour so that it reads on light
    // schemes too.
    if (auto empty = QlsImageComponentBase::parseSvg (qls::assets::text (emptySvg)))
        emptyPicture = QlsImageComponentBase::recoloured (*empty, scheme[34]);
    if (auto filtered = QlsImageComponentBase::parseSvg (qls::assets::text ("empty-filtered.svg")))
        filteredPicture = QlsImageComponentBase::recoloured (*filtered, scheme[34]);
}

PagedListResultsView::~PagedListResultsView() = default;

// Heading and body are drawn together with the picture, so a picture that could not be parsed
// leaves the empty page blank.
void PagedListResultsView::paintEmptyState (juce::Graphics& g, bool filteredOut)
{
    if (auto* picture = (filteredOut ? filteredPicture : emptyPicture).get())
        paintEmptyPicture (g, *picture, filteredOut ? allFilteredOutHeading : emptyHeading, filteredOut ? allFilteredOutBody : emptyBody);
}

// These pass the base class's questions on to the list, so that poll and buttonClicked work the
// same for either kind. loadPage is left to the derived classes, because the drag history's takes
// a second argument.
bool PagedListResultsView::isLoading() const { return list.isLoading(); }
bool PagedListResultsView::isLoaded() const { return list.isLoaded(); }
int PagedListResultsView::getPageSize() const { return list.getPageSize(); }
bool PagedListResultsView::isFiltered() const { return list.isFiltered(); }
std::shared_ptr<QlsMatchData> PagedListResultsView::getPageData() const { return list.getPage(); }
bool PagedListResultsView::setFiltered (bool filtered) { return list.setFiltered (filtered); }

//==============================================================================
FavouritesResultsView::FavouritesResultsView (QlsInstance& c, QlsColourScheme& s)
    : PagedListResultsView (c, s, c.favourites(), "empty-favourites.svg", "No favourites added", "Add favourites from the matches page or from the website")
{
    // The title is what a screen reader announces for the panel; it is not drawn.
    setTitle ("Favourites");
}

void FavouritesResultsView::loadPage (int pageNumber)
{
    context.favourites().loadPage (pageNumber);
}

DragOutResultsView::DragOutResultsView (QlsInstance& c, QlsColourScheme& s)
    : PagedListResultsView (c, s, c.dragHistory(), "empty-history.svg", "No drag history to show", "This shows items you have dragged to your DAW from Matches or Favourites")
{
    setTitle ("Drag-out History");
}

void DragOutResultsView::loadPage (int pageNumber)
{
    // The empty second argument takes its default value; paging and refreshing need nothing beyond
    // the page number.
    context.dragHistory().loadPage (pageNumber, {});
}
