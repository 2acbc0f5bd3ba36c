/*
 * Shows one loop match as a row of the result list and turns clicks on it into previews,
 * purchases, favourites, transpositions and file drags. updateRow copies the match's state into
 * the buttons and polls until the waveform image is ready; resized lays the row out and builds the
 * label texts that paint draws. The match pointer may be null, and setMatch can point the same row
 * object at another match. Purchases and drags finish later, so their completions hold the row
 * weakly and check the loop id or the row index before touching it. A dragTicket other than 0
 * means that a file is being prepared, and the overlay is drawn for as long as it stays so.
 */
#include "ResultRowComponent.h"

#include "matching/BuyOperation.h"
#include "matching/QlsDragPrep.h"
#include "matching/QlsInstance.h"
#include "matching/QlsLoopEntries.h"
#include "service/QlsMatch.h"
#include "service/QlsMatchData.h"
#include "ui/look/QlsFonts.h"
#include "ui/results/ResultsLBM.h"
#include "ui/results/ResultsView.h"
#include "ui/results/TransposePopupMenu.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    // Includes 10 px of padding, so the tempo text itself gets at most 210 px; resized relies on
    // the same 210 when it sizes the pitch button.
    constexpr int maxTempoLabelWidth = 220;
    constexpr int cardMargin = 15;    // between the list's edges and a row's card
    constexpr int contentWidth = 352; // from the play button to the end of the "BUY" pill

    /** The row's share of the access token: the one current when a pool job runs. Pool thread. */
    QlsAccessToken currentToken (QuilloraApi& api)
    {
        // Read inside the job and not at the click, so a token renewed while the job waited is the
        // one sent. Without a token source the call goes out with an empty token.
        auto* source = api.getTokenSource();
        return source != nullptr ? source->getAccessToken() : QlsAccessToken {};
    }
}

//==============================================================================
ResultRowComponent::ResultRowComponent (QlsInstance& c, ResultsLBM& m, QlsColourScheme& s, QlsMatch* mt, int row)
    : QlsShowingTimer (static_cast<juce::Component&> (*this)),
      context (c),
      model (m),
      scheme (s),
      match (mt),
      rowIndex (row),
      playButton (s),
      dragButton (*this, s),
      buyButton (s),
      favouriteButton (s),
      pitchButton (s),
      titleFont (qls::makeFont (qls::bold, 16.0f)),
      labelFont (qls::makeFont (qls::regular, 17.0f)), // 13 px high: the smallest text of a row
      overlayTitleFont (qls::makeFont (qls::bold, 36.0f)),
      overlayTextFont (qls::makeFont (qls::regular, 24.0f))
{
    for (auto* button : std::initializer_list<juce::Button*> { &playButton, &dragButton, &buyButton, &favouriteButton, &pitchButton })
        addAndMakeVisible (button);

    // The drag button is left out: it reports through beginDragOut and cancelDrag from its own
    // mouse handlers, not through buttonClicked. The destructor removes the listener from the same
    // four buttons.
    for (auto* button : std::initializer_list<juce::Button*> { &playButton, &buyButton, &favouriteButton, &pitchButton })
        button->addListener (this);

    updateRow (qls::UiPlayState::stopped);
}

ResultRowComponent::~ResultRowComponent()
{
    // A preparation still under way holds a ticket that only this row knows, so it is given back
    // before the row goes.
    if (dragTicket != 0)
        cancelDrag();

    stopTimer();
    rateLimitedRedraw.cancel();
    popup.reset();

    for (auto* button : std::initializer_list<juce::Button*> { &playButton, &buyButton, &favouriteButton, &pitchButton })
        button->removeListener (this);
}

//==============================================================================
void ResultRowComponent::setMatch (QlsMatch* newMatch, int newRowIndex)
{
    // A pop-up still open for the loop this row showed before must not change the new one.
    if (newMatch != match)
        deletePopup();

    // Only the pointer, the index and the picture change here. The buttons keep the former match's
    // state until updateRow runs, and the label texts until resized does.
    match = newMatch;
    rowIndex = newRowIndex;
    waveform = {};
    playProgress = 0.0f;
    hoverLine = {};
}

// Brings the controls in line with the match. It is safe to repeat: no listener is told of the
// favourite state, and the timer is either restarted or stopped to suit the graph.
void ResultRowComponent::updateRow (qls::UiPlayState playState)
{
    setPlayState (playState);

    if (match == nullptr)
        return;

    showBuyState();
    favouriteButton.setToggleState (match->favourite, juce::dontSendNotification);
    nameControls();

    // In state 2 the graph is settled, though its image may still be null; the row is then drawn
    // without a waveform. In other states the timer looks again every 500 ms.
    if (match->graphState != 2)
    {
        waveform = {};
        startTimer (500);
    }
    else
    {
        stopTimer();
        waveform = match->graphImage != nullptr ? *match->graphImage : juce::Image();
    }
}

void ResultRowComponent::showBuyState()
{
    // A pending purchase is tested before ownership, so an entry with both flags reads "BUYING".
    // The button can be clicked only when neither flag is set.
    if (match->purchasePending)
    {
        buyButton.setButtonText ("BUYING");
        buyButton.setEnabled (false);
    }
    else if (match->owned)
    {
        buyButton.setButtonText ("OWNED");
        buyButton.setEnabled (false);
    }
    else
    {
        buyButton.setButtonText ("BUY");
        buyButton.setEnabled (true);
    }
}

void ResultRowComponent::setPlayState (qls::UiPlayState playState)
{
    playButton.setPlayState (playState);
    repaint();
}

void ResultRowComponent::nameControls()
{
    if (match == nullptr)
        return;

    // Each control names the loop it acts on: in a list of rows "Play" alone says nothing.
    const auto& title = match->trackTitle;
    setTitle (spokenName (*match));
    playButton.setLoopTitle (title);
    dragButton.setTitle ("Drag " + title + " into your project");
    favouriteButton.setTitle ("Favourite " + title);
    pitchButton.setTitle ("Transpose " + title);
    buyButton.setTitle ((match->owned ? "Owned: " : match->purchasePending ? "Buying "
                                                                           : "Buy ")
        + title);
}

// Starts or stops the preview as a click on the play button does. playClicked uses the match
// unchecked, so the null test has to be made here, as buttonClicked makes it for clicks.
void ResultRowComponent::togglePlay()
{
    if (match != nullptr)
        playClicked();
}

// Turns a written key into words, for instance "F#m" into "F sharp minor". The parser decides
// between minor and major; the text is used only for the letter and its accidental. A key the
// parser gives pitch 0 is returned as written, trimmed.
juce::String ResultRowComponent::spokenKey (const juce::String& key)
{
    QlsMatchData parsed;
    auto parsedText = key;
    QlsMatchData::parseKeyName (parsed, parsedText);
    if (parsed.key == 0)
        return key.trim();

    // The root as written ("F#", "Bb"): the parser keeps only its pitch, which would say a flat
    // as the sharp below it.
    auto root = key.trim();
    // Takes off one minor suffix so that the accidental is left alone behind the letter: "Bbm"
    // becomes "Bb", then "B" and "b". Other endings, such as "maj", match neither accidental below
    // and are dropped.
    for (const auto* suffix : { "minor", "min", "m" })
    {
        if (root.endsWithIgnoreCase (suffix))
        {
            root = root.dropLastCharacters ((int) std::strlen (suffix)).trim();
            break;
        }
    }
    auto words = root.substring (0, 1).toUpperCase();
    const auto accidental = root.substring (1).trim();
    if (accidental == "#")
        words << " sharp";
    else if (accidental == "b")
        words << " flat";
    return words + (parsed.minor ? " minor" : " major");
}

// Builds the row's accessible title, such as "Rusty River Bass, 120 bpm, F sharp minor, transposed
// down 3 semitones, owned". Parts that do not apply are left out, and a shift of 1 or -1 takes the
// singular.
juce::String ResultRowComponent::spokenName (const QlsMatch& m)
{
    auto name = m.trackTitle + ", " + juce::String (juce::roundToInt (m.bpm)) + " bpm";
    if (const auto key = spokenKey (m.key); key.isNotEmpty())
        name << ", " << key;

    if (const auto shift = (int) m.currentShift; shift != 0)
        name << ", transposed " << (shift > 0 ? "up " : "down ") << std::abs (shift) << (std::abs (shift) == 1 ? " semitone" : " semitones");
    if (m.owned)
        name << ", owned";
    if (m.favourite)
        name << ", favourite";
    return name;
}

qls::UiPlayState ResultRowComponent::getPlayState() const noexcept
{
    return playButton.getPlayState();
}

// Polls for the graph that updateRow did not find ready. The timer runs on until state 2 is seen,
// then stops after taking the image once.
void ResultRowComponent::timerCallback()
{
    if (match == nullptr || match->graphState != 2)
        return;

    waveform = match->graphImage != nullptr ? *match->graphImage : juce::Image();
    stopTimer();
    repaint();
}

//==============================================================================
void ResultRowComponent::buttonClicked (juce::Button* button)
{
    if (match == nullptr)
        return;

    if (button == &playButton)
        playClicked();
    else if (button == &buyButton)
        buyClicked();
    else if (button == &favouriteButton)
        favouriteClicked();
    else if (button == &pitchButton)
        pitchClicked();
}

void ResultRowComponent::playClicked()
{
    auto& playback = context.playback();

    // While a purchase is pending a click can only silence a preview, not start one.
    if (match->purchasePending)
    {
        playback.stopPreview();
        return;
    }

    // Loading counts as running, so a second click during loading cancels the request instead of
    // making another. Row -1 tells the model that no row plays.
    if (getPlayState() != qls::UiPlayState::stopped)
    {
        playButton.setPlayState (qls::UiPlayState::stopped);
        playback.stopPreview();
        model.setPlayingRow (-1);
    }
    else
    {
        // Set before the request, so that a state the request itself may bring about is not
        // overwritten with loading.
        playButton.setPlayState (qls::UiPlayState::loading);
        model.requestPlayback (rowIndex, progressCallback());
    }

    repaint();
}

// Playback may outlive the row, so the callback holds it weakly and does nothing once it is gone.
// Repaints go through the rate limiter, since positions can arrive faster than the row needs
// drawing.
std::function<void (float)> ResultRowComponent::progressCallback()
{
    return [row = juce::WeakReference<ResultRowComponent> (this)] (float position)
    {
        if (auto* self = row.get())
        {
            self->playProgress = position;
            self->rateLimitedRedraw.trigger();
        }
    };
}

void ResultRowComponent::notify (const juce::String& message, int kind, const juce::String& actionText, const juce::String& actionUrl)
{
    context.uiAccess().queueNotification ({ message, kind, actionText, actionUrl });
}

void ResultRowComponent::buyClicked()
{
    const auto user = context.userData().get(); // taken under the user data lock

    if (user.isGuest)
    {
        notify ("Cannot buy in Guest mode. Please log in.", 1);
        return;
    }

    // Refusals rest on the stored user data, which may be out of date, so each one also asks for a
    // refresh; a subscription renewed in the meantime can then be seen at a later click.
    const auto refuse = [this] (const juce::String& message, const juce::String& actionText)
    {
        notify (message, 1, actionText, "subscriptions");
        context.userControl().refreshUserDataAsync();
    };

    // Only an active subscription with points left goes on to the purchase; each other case
    // returns with its own message. Guests were turned away above, before their subscription is
    // looked at.
    switch (user.subscription)
    {
        case QuilloraUserData::canceled:
            refuse ("Subscription has lapsed, renew to purchase", "Renew");
            return;
        case QuilloraUserData::active:
            if (user.availablePoints <= 0)
            {
                refuse ("You have run out of loops, please buy more", "Subscribe");
                return;
            }
            break;
        default:
            refuse ("Subscription required for purchase", "Subscribe");
            return;
    }

    // Disabled at once, before any answer, so that a second click cannot start the same purchase
    // again.
    buyButton.setButtonText ("BUYING");
    buyButton.setEnabled (false);

    // Copied because the completion runs later, when the row may show another match or be gone.
    // The pending flag is set on the shown entry directly and then on the loop's other entries, so
    // that they agree.
    const auto loopId = match->loopId;
    const auto setPending = [] (QlsMatch& entry)
    { entry.purchasePending = true; };
    setPending (*match);
    qls::forEachLoopEntry (context, loopId, setPending, model.getData());

    if (getPlayState() != qls::UiPlayState::stopped)
        context.playback().stopPreview();

    // The operation calls back only while the instance exists, so the context may be captured.
    auto completion = [ctx = &context, row = juce::WeakReference<ResultRowComponent> (this), view = juce::WeakReference<ResultsView> (&model.getView()), list = juce::WeakReference<ResultsLBM> (&model), loopId] (bool success, const juce::String& message)
    {
        // The failure is reported through the context, so the user hears of it even when the row
        // no longer exists.
        if (! success)
            ctx->uiAccess().queueNotification ({ "Purchase failed. " + message, 0, {}, {} });

        // Just bought: the likeliest thing next is a drag, so its file is made now.
        if (auto* shownIn = list.get(); success && shownIn != nullptr)
            shownIn->prepareDragOutAhead (loopId);

        auto* self = row.get();

        // The row object may have been given another loop during the purchase, and "OWNED" must
        // not appear on that one. If the row is gone or shows something else, the list refreshes
        // its rows instead.
        if (self != nullptr && self->match != nullptr && self->match->loopId == loopId)
        {
            self->buyButton.setButtonText (success ? "OWNED" : "BUY");
            self->buyButton.setEnabled (! success);
            self->repaint();
        }
        else if (auto* listView = view.get())
        {
            listView->getListBox().updateContent();
        }
    };

    BuyOperation::start (context, loopId, match->points, std::move (completion), model.getData());
}

void ResultRowComponent::favouriteClicked()
{
    if (context.userData().get().isGuest)
    {
        notify ("Free account required to store favourites", 1, "Sign Up", "register");
        return;
    }

    // A click leaves the toggle state alone, so the wanted state is the opposite of the one shown.
    const auto on = ! favouriteButton.getToggleState();
    // A shift that is valid but was not tuned is sent as 0; otherwise the current shift is sent.
    // It matters only when adding, as removal needs just the loop id.
    const auto shift = match->shiftValid && ! match->tuned ? 0 : (int) match->currentShift;
    const auto loopId = match->loopId;

    // The api outlives the pool's jobs: the instance drains the pool before anything else goes.
    context.async().addJob ("ResultRowComponent::buttonClicked addFavourite api notify", [&api = context.api(), loopId, shift, on]
        {
            if (on)
                api.addFavourite (currentToken (api), loopId, shift);
            else
                api.removeFavourite (currentToken (api), loopId); });

    // The entries and the heart change at once, without waiting for the job.
    const auto setFlag = [on] (QlsMatch& entry)
    { entry.favourite = on; };
    setFlag (*match);
    qls::forEachLoopEntry (context, loopId, setFlag, model.getData());
    favouriteButton.setToggleState (on, juce::dontSendNotification);
}

void ResultRowComponent::pitchClicked()
{
    // The old pop-up goes first, so that two never exist together for one row; assigning the new
    // one directly would build it while the old one still lived.
    deletePopup();
    popup = std::make_unique<TransposePopupMenu> (scheme, *this, *match);
    popup->show (pitchButton);
}

void ResultRowComponent::deletePopup()
{
    popup.reset();
}

void ResultRowComponent::applyTransposition (bool reset, double shift)
{
    if (match == nullptr)
        return;

    // With reset set, the shift argument is ignored and the match's initial shift returns. The new
    // value must be stored before shiftChanged, which is handed the match itself.
    match->currentShift = reset ? match->initialShift : shift;
    context.dragOutFiles().shiftChanged (*match);

    // The restarted preview reports its progress too, or the play line would stop where it was.
    if (getPlayState() == qls::UiPlayState::playing)
        model.requestPlayback (rowIndex, progressCallback());

    // Called for the labels, not for a change of size: the transposition text is built there, and
    // the places of the items beside it are worked out with it.
    resized();
    repaint();
}

//==============================================================================
void ResultRowComponent::beginDragOut()
{
    auto* entry = model.getMatch (rowIndex);

    if (entry == nullptr || ! QlsDragPrep::mayDragOut (context, *entry))
        return;

    // Taken once, so that the prepared file and the drag recorded later refer to the same tempo
    // even if the host changes it in between. The completion copies the shift and the ids for the
    // same reason.
    const auto hostBpm = context.playback().getHostBpm();

    auto completion = [row = juce::WeakReference<ResultRowComponent> (this), index = rowIndex, hostBpm, loopId = entry->loopId, historyId = entry->matchHistoryId, shift = entry->currentShift] (const juce::File& file, bool ok)
    {
        auto* self = row.get();

        // A result for a row that has moved to another index is ignored. After a failure the
        // ticket stays set, and the overlay with it, until the drag handle's mouseUp calls
        // cancelDrag.
        if (! ok || self == nullptr || self->rowIndex != index)
            return;

        self->dragTicket = 0;
        self->repaint();

        // JUCE may hear of the release only at the next input event after a busy spell, so the
        // pointer's own state decides: a drag started with the button already up would hold the
        // pointer until the next click.
        if (! juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        {
            juce::Logger::writeToLog ("Drag-out file ready after the mouse button was released; no drag started");
            return;
        }

        self->context.playback().stopPreview();
        ++self->dragsStarted;

        // The false argument denies the target the right to move the file, so it is copied or
        // referred to and stays where it is.
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false);
        QlsDragPrep::recordDragOut (self->context.async(), self->context.api(), loopId, historyId, hostBpm, shift);
    };

    dragTicket = context.dragOutFiles().prepareForDrag (*entry, hostBpm, std::move (completion));
    repaint();
}

void ResultRowComponent::cancelDrag()
{
    // Also reached in normal use: the handle's mouseUp calls this after every drag movement, even
    // if the drag was refused or the completion has already cleared the ticket.
    if (dragTicket == 0)
    {
        juce::Logger::writeToLog ("cancel Drag attempted, but no current dragjob");
        return;
    }

    // The ticket is zeroed before releaseDrag runs, so it cannot be released twice.
    context.dragOutFiles().releaseDrag (std::exchange (dragTicket, 0));
    repaint();
}

//==============================================================================
void ResultRowComponent::resized()
{
    const auto w = getWidth(), h = getHeight();

    // The card keeps the same margin on the left and the right of the list whether or not the
    // list shows its scroll bar (which then lies in the right-hand margin, beside the card).
    const auto listWidth = getParentComponent() != nullptr ? model.getView().getListBox().getWidth() : w;
    // With a list 600 px wide the card is 570 px, with 15 px on each side. If a scroll bar narrows
    // the row to 590 px, the card is still 570 px.
    const auto cardWidth = juce::jlimit (0, w, listWidth - 2 * cardMargin);
    rowArea = { cardMargin, 10, juce::jmin (cardWidth, juce::jmax (0, w - cardMargin)), juce::jmax (0, h - 12) };

    // The controls span contentWidth and are centred in the card.
    const auto x = rowArea.getX() + juce::jmax (0, (rowArea.getWidth() - contentWidth) / 2);
    // A 570 px card starts its controls at 15 + (570 - 352) / 2 = 124. In a card narrower than
    // contentWidth they start at its left edge and run past its right one.
    playButton.setBounds (x, 20, 51, 51);
    waveformArea = { x + 70, 20, 278, 50 };
    separatorArea = { x, 81, contentWidth, 1 };
    dragButton.setBounds (x - 5, 90, 19, 32);
    titleArea = { x + 18, 91, 160, 13 };
    favouriteButton.setBounds (x + 247, 94, 29, 23);
    buyButton.setBounds (x + 289, 94, 60, 23);
    preparingArea = rowArea.withTrimmedLeft (4).withTrimmedRight (4).withY (43).withHeight (30);
    holdArea = preparingArea.withY (81).withHeight (15);

    // The label texts are kept so that paint need not parse the key each time. A change of tempo,
    // key or shift therefore shows only after resized has run again.
    if (match != nullptr)
    {
        tempoLabel = tempoLabelFor (*match);
        transpositionLabel = transpositionLabelFor (*match);
    }
    else
    {
        tempoLabel = {};
        transpositionLabel = {};
    }

    // The tempo text, the triangle and the transposition text follow one another and end by x +
    // 237, short of the heart at x + 247. A text 91 px wide puts the triangle at x + 118 and
    // leaves 104 px from x + 133. At 210 px the triangle and the last label shrink to nothing.
    const auto tw = juce::jmin (maxTempoLabelWidth - 10, (int) std::ceil (labelFont.getStringWidthFloat (tempoLabel)));
    tempoArea = { x + 17, 107, tw + 10, 15 };
    pitchButton.setBounds (x + 27 + tw, 109, juce::jmin (15, 210 - tw), 12);
    const auto labelLeft = pitchButton.getRight();
    transpositionArea = { labelLeft, 107, juce::jmax (0, x + 237 - labelLeft), 15 };
}

void ResultRowComponent::paint (juce::Graphics& g)
{
    if (match == nullptr)
    {
        g.setColour (scheme[32]);
        g.setFont (qls::makeFont (qls::regular, 28.0f));
        g.drawText ("missing Match", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    const auto stopped = getPlayState() == qls::UiPlayState::stopped;
    const auto rowShape = rowArea.toFloat();

    g.setColour (scheme[stopped ? 60 : 61]);
    g.fillRoundedRectangle (rowShape, 10.0f);

    if (! stopped)
    {
        g.setColour (scheme[62]);
        g.drawRoundedRectangle (rowShape, 10.0f, 1.2f);
    }

    g.setColour (scheme[32].withAlpha ((juce::uint8) 0x1A));
    g.fillRect (separatorArea);

    g.setColour (scheme[32]);
    g.setFont (titleFont);
    g.drawText (match->trackTitle, titleArea, juce::Justification::centredLeft, true);

    g.setColour (scheme.text (63));
    g.setFont (labelFont);
    g.drawText (tempoLabel, tempoArea, juce::Justification::centredLeft, true);
    g.drawText (transpositionLabel, transpositionArea, juce::Justification::centredLeft, true);

    if (waveform.isValid())
    {
        const auto area = waveformArea.toFloat();
        // The tinted copies are made in physical pixels, so the waveform stays sharp on
        // high-density displays.
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        g.drawImage (tinted (idleWaveform, scheme.graphic (66), scale), area, juce::RectanglePlacement::stretchToFit, false);

        if (getPlayState() == qls::UiPlayState::playing)
        {
            // The played colour is laid over the idle waveform in the same place and clipped to
            // the progress: at 0.25 the clip is 69.5 px wide, rounded outwards to whole pixels.
            // The saved state restores the clip at the end of the block.
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (area.withWidth (area.getWidth() * juce::jlimit (0.0f, 1.0f, playProgress)).getSmallestIntegerContainer());
            g.drawImage (tinted (playedWaveform, scheme.graphic (67), scale), area, juce::RectanglePlacement::stretchToFit, false);
        }
    }
}

const juce::Image& ResultRowComponent::tinted (TintedWaveform& cache, juce::Colour colour, float scale) const
{
    // Image equality compares the shared pixel data, not the pixels, so the test is cheap. The
    // area's size is not part of the key because resized gives it a constant 278 x 50. The idle
    // and played colours have a cache each; sharing one would rebuild it twice per paint.
    if (cache.source == waveform && cache.colour == colour && juce::approximatelyEqual (cache.scale, scale) && cache.image.isValid())
        return cache.image;

    cache.source = waveform;
    cache.colour = colour;
    cache.scale = scale;
    // At a scale of 2 the copy is 556 x 100 pixels; the lower limit of 1 avoids an image without
    // pixels.
    const auto w = juce::jmax (1, juce::roundToInt ((float) waveformArea.getWidth() * scale));
    const auto h = juce::jmax (1, juce::roundToInt ((float) waveformArea.getHeight() * scale));
    cache.image = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (cache.image);
    g.setColour (colour);
    // The last argument makes JUCE use the waveform's alpha as a mask for the current colour, so
    // the source's own colours do not matter.
    g.drawImage (waveform, cache.image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, true);
    return cache.image;
}

void ResultRowComponent::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so that the overlay covers the buttons too. It takes precedence
    // over the hover line.
    if (dragTicket != 0)
    {
        g.setColour (scheme[64]);
        g.fillRoundedRectangle (rowArea.toFloat(), 10.0f);
        g.setColour (scheme[65]);
        g.setFont (overlayTitleFont);
        g.drawText ("PREPARING FILES", preparingArea, juce::Justification::centred, false);
        g.setFont (overlayTextFont);
        g.drawText ("Do not release mouse button", holdArea, juce::Justification::centred, false);
    }
    else if (hoverLine.getHeight() > 2.0f)
    {
        g.setColour (scheme[32].withAlpha ((juce::uint8) 0x80));
        g.fillRect (hoverLine);
    }
}

//==============================================================================
void ResultRowComponent::mouseMove (const juce::MouseEvent& e)
{
    // The line is 1 px wide and centred on the pointer. Outside the waveform it becomes empty, and
    // paintOverChildren tells the two apart by the height.
    if (waveformArea.toFloat().contains (e.position))
        hoverLine = { e.position.x - 0.5f, (float) waveformArea.getY(), 1.0f, (float) waveformArea.getHeight() };
    else
        hoverLine = {};

    rateLimitedRedraw.trigger();
}

void ResultRowComponent::mouseExit (const juce::MouseEvent&)
{
    hoverLine = {};
    rateLimitedRedraw.trigger();
}

void ResultRowComponent::mouseDown (const juce::MouseEvent& e)
{
    if (match == nullptr || ! waveformArea.toFloat().contains (e.position))
        return;

    // A press 139 px into the 278 px waveform gives 0.5. The test above has already ruled out
    // positions left of the area.
    const auto fraction = juce::jmin (1.0f, (e.position.x - (float) waveformArea.getX()) / (float) waveformArea.getWidth());

    // Only a stopped row is clicked: on a loading or playing one the click would stop the preview,
    // where just the position should move.
    if (getPlayState() == qls::UiPlayState::stopped)
        playButton.triggerClick();

    // Posted after the click, so that the start position follows the request the click makes.
    juce::MessageManager::callAsync ([playback = juce::WeakReference<QlsPlayback> (&context.playback()), fraction]
        {
            if (auto* p = playback.get())
                p->setSeek (juce::jlimit (0.0f, 1.0f, fraction)); });
}

//==============================================================================
juce::String ResultRowComponent::tempoLabelFor (const QlsMatch& match)
{
    auto label = juce::String (juce::roundToInt (match.bpm)) + " bpm";

    if (match.key.isNotEmpty())
        label << " - " << match.key;

    return label;
}

juce::String ResultRowComponent::transpositionLabelFor (const QlsMatch& match)
{
    const auto shift = (int) match.currentShift;
    // "auto" marks a valid shift that still equals the initial one. With A minor and a shift of 2
    // the label reads "auto (+2: D / Bm)"; once the user picks another shift the brackets go. An
    // automatic shift of 0 gives "auto (off)".
    const auto automatic = shift == (int) match.initialShift && match.shiftValid;

    QlsMatchData parsed;
    auto keyText = match.key;
    QlsMatchData::parseKeyName (parsed, keyText);
    const auto keyName = transposedKeyName (parsed.key, parsed.minor, shift);

    juce::String label;

    if (automatic)
        label << "auto (";

    if (shift >= 1)
        label << "+" << shift << ": " << keyName;
    else if (shift <= -1)
        label << "-" << -shift << " : " << keyName;
    else
        label << "off";

    if (automatic)
        label << ")";

    return label;
}

juce::String ResultRowComponent::transposedKeyName (int pitch, bool minor, int semitones)
{
    // Pitch 0 stands for no known key, so the label then shows the shift without a key name.
    if (pitch == 0)
        return {};

    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Pitches count from 1 (C); index 0 of the names is C.
    const auto wrap = [] (int p)
    { return ((p - 1) % 12 + 12) % 12; };

    // The remainder of a negative number is negative in C++, hence the added 12: a shift of -3
    // becomes 9 up, the same pitch class.
    const auto up = ((semitones % 12) + 12) % 12;
    // A minor key is raised 3 semitones to its relative major, and 9 up from there, which is 3
    // down in the octave, leads back to the minor. A minor (10) with a shift of 2 gives 15, index
    // 2, "D", then index 11, "B": "D / Bm".
    const auto major = wrap (pitch + up + (minor ? 3 : 0));
    const auto relativeMinor = (major + 9) % 12;

    return juce::String (names[major]) + " / " + names[relativeMinor] + "m";
}
