/*
 * Builds the main window: background, header, menu and user button around one replaceable panel,
 * with a notification banner and the keyboard focus ring on top. The login, matcher and recorder
 * states choose the first panel; after that, menu clicks go through setPanelMode, which swaps the
 * panel, updates the menu and calls resized to lay everything out to the panel's wishes. Notices
 * are shown one at a time: a timer fades the banner out and then takes the next from the pending
 * queue. Colour changes are animated, and the background is kept as an image between them.
 */
#include "QlsMainUI.h"

#include "matching/QlsInstance.h"
#include "service/QuilloraApi.h"
#include "ui/ColourSchemePicker.h"
#include "ui/FilterView.h"
#include "ui/MatchIssueView.h"
#include "ui/QlsLoginView.h"
#include "ui/RecordingView.h"
#include "ui/SettingsView.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/results/ResultsView.h"
#include "ui/results/TransposePopupMenu.h"
#include "ui/widgets/QlsImageComponentBase.h"

namespace
{
    constexpr int headerTop = 22, headerHeight = 36, headerPanelTop = 70, menuHeight = 80, bannerHeight = 70;
    // A fade from 1.0 takes 12 steps of 41 ms, about half a second.
    constexpr int fadeTickMs = 41;
    constexpr float fadeStep = 1.0f / 12.0f;
}

//==============================================================================
QlsMainUI::QlsMainUI (QlsInstance& c)
    : QlsShowingTimer (static_cast<juce::Component&> (*this)),
      context (c),
      userButton (c, scheme),
      menu (scheme)
{
    setName ("Qls Main UI");
    setTitle ("Quillora Loop Scout");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    lookAndFeel = std::make_unique<QlsSharedLookAndFeel> (*this, scheme);
    // The scheme is filled before the listener is added, so the constructor calls
    // colourSchemeChanged itself further down to build the logo and the gradient.
    schemeManager.setImmediately (readSchemeColours (context.settings()));

    logoSource = QlsImageComponentBase::parseSvg (qls::assets::text ("logo.svg"));

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
    addAndMakeVisible (userButton);
    addAndMakeVisible (menu);
    for (auto* b : menu.buttonsInOrder())
        b->addListener (this);
    context.settings().addListener (this);
    scheme.addListener (this);

    juce::Logger::writeToLog ("UI ctor states: " + juce::String ((int) context.recorder().getState()) + " : " + juce::String ((int) context.matcher().getState()));

    // The size comes first so that the first panel is laid out at its real dimensions. The resized
    // call this causes finds no panel yet and returns early.
    setSize (logicalWidth, logicalHeight);
    setPanelMode (choosePanelForState());

    context.uiAccess().registerMainUi (this);
    colourSchemeChanged();
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

QlsMainUI::~QlsMainUI()
{
    // Focus can move while the children are torn down; unhooking here keeps those moves from
    // reaching globalFocusChanged.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    tooltipWindow.reset();
    context.playback().stopPreview();
    juce::PopupMenu::dismissAllActiveMenus();

    for (auto* b : menu.buttonsInOrder())
        b->removeListener (this);
    context.settings().removeListener (this);
    scheme.removeListener (this);
    context.uiAccess().unregisterMainUi (this);

    // Banner and panel were built with references to scheme, and the colour picker with
    // schemeManager too, so they are deleted while those members still exist, whatever the order
    // of declaration.
    banner.reset();
    pendingNotifications.clear();
    panel.reset();
    logo.reset();
    logoSource.reset();
}

// The order of the tests sets the priority. A missing login beats everything, and work in progress
// beats an old outcome: with results ready and the recorder armed again, the answer is recording,
// not matches.
qls::PanelMode QlsMainUI::choosePanelForState() const
{
    if (! context.userControl().isLoggedIn())
        return qls::PanelMode::login;

    const auto matchState = context.matcher().getState();
    const auto recorderState = context.recorder().getState();

    if (matchState == MatchState::matching || recorderState == RecorderState::armed || recorderState == RecorderState::recording)
        return qls::PanelMode::recording;
    if (matchState == MatchState::failed)
        return qls::PanelMode::matchIssue;
    if (matchState == MatchState::resultsReady)
        return qls::PanelMode::matches;
    return qls::PanelMode::recording;
}

//==============================================================================
std::unique_ptr<qls::View> QlsMainUI::createPanel (qls::PanelMode mode)
{
    switch (mode)
    {
        case qls::PanelMode::blank:
            return nullptr;
        case qls::PanelMode::matchIssue:
            return std::make_unique<MatchIssueView> (context, scheme);
        case qls::PanelMode::recording:
            return std::make_unique<RecordingView> (context, scheme);
        case qls::PanelMode::login:
            return std::make_unique<QlsLoginView> (context, scheme);
        case qls::PanelMode::filter:
            return std::make_unique<FilterView> (context, scheme);
        case qls::PanelMode::settings:
            return std::make_unique<SettingsView> (context, scheme);
        case qls::PanelMode::colourScheme:
            return std::make_unique<ColourSchemePicker> (context, scheme, schemeManager);
        case qls::PanelMode::matches:
            return std::make_unique<MatchesResultsView> (context, scheme);
        case qls::PanelMode::favourites:
            return std::make_unique<FavouritesResultsView> (context, scheme);
        case qls::PanelMode::dragOutHistory:
            return std::make_unique<DragOutResultsView> (context, scheme);
    }
    // The switch has no default, so that a compiler can warn about a mode without a case. This
    // line is reached just for a value outside the enum.
    return nullptr;
}

// Asking for the current mode does nothing, so the existing panel keeps its state. Otherwise the
// old panel is deleted before this returns: code running inside that panel must not touch its own
// members after the call.
void QlsMainUI::setPanelMode (qls::PanelMode mode)
{
    if (mode == currentMode)
        return;

    previousMode = currentMode;

    // The new panel is fully constructed while the old one still exists; the assignment then
    // deletes the old one.
    auto newPanel = createPanel (mode);
    panel = std::move (newPanel);
    if (panel != nullptr)
        addAndMakeVisible (*panel);

    juce::Logger::writeToLog ("UI Panel change - old:" + juce::String ((int) previousMode) + " new:" + juce::String ((int) mode));
    currentMode = mode;

    // The banner and the user button stay in front of the new panel.
    if (banner != nullptr)
    {
        removeChildComponent (banner.get());
        addAndMakeVisible (*banner);
    }
    // Added without being made visible, unlike the banner, because resized decides from the panel
    // whether the user button shows.
    removeChildComponent (&userButton);
    addChildComponent (userButton);

    // Clearing all buttons first leaves at most one lit. Panels without a menu entry, such as
    // settings, leave none lit.
    for (auto* b : menu.buttonsInOrder())
        b->setSelected (false);

    switch (mode)
    {
        case qls::PanelMode::recording:
            menu.startButton.setSelected (true);
            break;
        case qls::PanelMode::matchIssue:
        case qls::PanelMode::matches:
            menu.matchesButton.setSelected (true);
            break;
        case qls::PanelMode::filter:
            menu.filterButton.setSelected (true);
            break;
        case qls::PanelMode::favourites:
            menu.favouritesButton.setSelected (true);
            break;
        case qls::PanelMode::blank:
        case qls::PanelMode::dragOutHistory:
        case qls::PanelMode::settings:
        case qls::PanelMode::colourScheme:
        case qls::PanelMode::login:
            break;
    }

    // Counts the chosen values over all filter groups: groups with 0 and 3 values give 3, so the
    // filter icon is marked active. Running on each panel change, it picks up choices made in the
    // filter panel when the user leaves it.
    if (menu.filterButton.hasActiveIcon())
    {
        int selected = 0;
        for (const auto& group : context.filterHolder().getChoices().groups)
            selected += group.values.size();
        menu.filterButton.setFiltersActive (selected >= 1);
    }

    menu.repaint();
    // The window's own size has not changed, so JUCE would not call this by itself, yet the new
    // panel needs bounds and may want a different header or menu.
    resized();
    repaint();
}

//==============================================================================
void QlsMainUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    // An empty image makes the next unanimated paint render the background again at the new size.
    background = {};

    centreDisc = { std::floor ((float) (w - 190) / 2.0f), std::floor ((float) (h - 190) / 2.0f), 190.0f, 190.0f };
    rings.clear();
    ringOutlines.clear();
    // Turns each ring into a filled outline once, so that painting needs no stroking. The sides
    // grow by 116, twice the 56 stroke plus a gap of 2: the 250 ring covers radii 97 to 153, the
    // 366 ring 155 to 211, and the disc inside ends at 95.
    const auto addRing = [this, w, h] (float rw, float rh)
    {
        rings.push_back ({ std::floor (((float) w - rw) / 2.0f), std::floor (((float) h - rh) / 2.0f), rw, rh });
        juce::Path ellipse, outline;
        ellipse.addEllipse (rings.back());
        juce::PathStrokeType (56.0f).createStrokedPath (outline, ellipse);
        ringOutlines.push_back (std::move (outline));
    };
    for (const auto side : { 250.0f, 366.0f, 482.0f, 598.0f, 714.0f })
        addRing (side, side);
    addRing (830.0f, 930.0f);

    headerRect = { 0, headerTop, w, headerHeight };
    logoRect = { std::floor ((float) (w - 144) / 2.0f), 26.0f, 144.0f, 24.0f };
    userButton.setBounds (w - 54, 28, 24, 24);
    badgeRect = { 0.0f, 86.0f, (float) w, (float) juce::jmin (h - 86, 70) };
    menu.setBounds (0, h - menuHeight, w, menuHeight);

    if (banner != nullptr)
        banner->setBounds (0, 0, w, juce::jmin (h, bannerHeight));

    // Without a panel there is nobody to ask, so the visibility of menu, logo and user button
    // stays as it was.
    if (panel == nullptr)
    {
        juce::Logger::writeToLog ("UI Panel Component Blank");
        return;
    }

    // Header and menu parts start hidden, and the panel's answers below switch back on what it
    // wants.
    userButton.setVisible (false);
    logoShown = false;
    menu.setVisible (false);

    auto top = 0;
    if (panel->getHeaderStyle() == 1)
    {
        logoShown = true;
        top = juce::jmin (headerPanelTop, h);
    }

    userButton.setVisible (panel->showsUserButton());

    auto height = h - top;
    if (panel->showsMenu())
    {
        menu.setVisible (true);
        // Keeps the height from going negative in a very low window. With h = 600, a header and a
        // menu, the panel gets 600 - 70 - 80 = 450; with h = 120 it gets 0.
        height = height < menuHeight ? 0 : height - menuHeight;
    }

    panel->setBounds (0, top, w, height);
}

// Works in logical coordinates, so the same code serves the window and the scaled image. The rings
// grow fainter outwards, from alpha 0.0375 for the innermost to 0.0125 for the sixth.
void QlsMainUI::paintBackground (juce::Graphics& g) const
{
    g.setGradientFill (backgroundGradient);
    g.fillAll();

    const auto inverse = scheme[42];
    g.setColour (inverse.withAlpha ((juce::uint8) 0x0A));
    g.fillEllipse (centreDisc);

    auto alpha = 0.0375f;
    for (const auto& outline : ringOutlines)
    {
        g.setColour (inverse.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f)));
        g.fillPath (outline);
        alpha -= 0.005f;
    }
}

void QlsMainUI::paint (juce::Graphics& g)
{
    // The gradient and the six wide rings cost most of a repaint; they change only with the size
    // or the colours, so they are drawn once into an image at the device's pixel scale.
    // While the colours animate every frame differs anyway: drawing directly saves the copy.
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (schemeManager.isAnimating())
    {
        paintBackground (g);
    }
    else
    {
        // Size and colour changes invalidate the image; the scale is compared as well, for a
        // window moved to a display with another pixel density.
        if (! background.isValid() || backgroundScale != scale)
        {
            // The image has no alpha and is not cleared, which relies on the gradient covering
            // every pixel with opaque colours. A 400 by 600 window at scale 2 gives 800 by 1200
            // pixels.
            background = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)), juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), false);
            juce::Graphics bg (background);
            bg.addTransform (juce::AffineTransform::scale (scale));
            paintBackground (bg);
            backgroundScale = scale;
        }
        // Undoes the device scale, so that one image pixel lands on one device pixel. The lower
        // limit of 0.01 on scale keeps the division finite.
        g.drawImageTransformed (background, juce::AffineTransform::scale (1.0f / scale));
    }

    // The band is measured from the top of the window, not of the panel, so it also colours the
    // area behind the header.
    if (panel != nullptr && panel->getTopBandHeight() >= 1)
    {
        g.setColour (scheme[43]);
        g.fillRect (0, 0, getWidth(), panel->getTopBandHeight());
    }

    if (logoShown && logo != nullptr)
        logo->drawWithin (g, logoRect, juce::RectanglePlacement::centred, 1.0f);
}

// An empty result means no badge: in production, and on panels other than recording and login.
juce::String QlsMainUI::getBadgeText() const
{
    if (currentMode != qls::PanelMode::recording && currentMode != qls::PanelMode::login)
        return {};

    switch (context.settings().getEnvironment())
    {
        case QlsSettings::Environment::development:
            return "DEV";
        case QlsSettings::Environment::staging:
            return "STAGING";
        case QlsSettings::Environment::beta:
            return "BETA";
        case QlsSettings::Environment::production:
            break;
    }
    return {};
}

void QlsMainUI::paintOverChildren (juce::Graphics& g)
{
    const auto badge = getBadgeText();
    if (badge.isNotEmpty())
    {
        g.setColour (scheme[32].withAlpha ((juce::uint8) 0x1A));
        g.setFont (qls::makeFont (qls::regular, 64.0f));
        g.drawText (badge, badgeRect, juce::Justification::centred, false);
    }

    // Pop-ups lie over the panel: a soft shadow around each sets it off (drawn outside its box
    // only, so that it never greys the pop-up itself).
    for (auto* child : getChildren())
    {
        if (auto* popup = dynamic_cast<TransposePopupMenu*> (child); popup != nullptr && popup->isVisible())
        {
            const auto box = popup->getBox() + popup->getPosition();
            const juce::Graphics::ScopedSaveState saved (g);
            // The excluded box is 4 smaller on each side so that the shadow still fills the
            // notches outside the rounded corners. Its corner at (4, 4) lies about 5.7 from the
            // arc centre at (8, 8), within the radius of 8.
            g.excludeClipRegion (box.reduced (4));
            juce::Path shape;
            shape.addRoundedRectangle (box.toFloat(), 8.0f);
            juce::DropShadow (scheme.shadow (0x80), 12, { 0, 3 }).drawForPath (g, shape);
        }
    }

    // One ring for every kind of control, drawn here rather than by each widget: two tones, so
    // that it stands out both from the backgrounds (the outer ring, at 3:1 on all of them) and
    // from the control's own fill (the inner line in the inverse of the foreground).
    const auto ring = getFocusRingArea();
    if (! ring.isEmpty())
    {
        // Half the shorter side caps the radius: a ring 20 high gets 10, one 29 high gets 12.
        const auto corner = juce::jmin (12.0f, juce::jmin (ring.getWidth(), ring.getHeight()) / 2.0f);
        g.setColour (scheme.getFocusRing());
        g.drawRoundedRectangle (ring, corner, 2.0f);
        g.setColour (scheme.getInverse().withAlpha (0.8f));
        // Strokes are centred on their rectangle, so the outer ring reaches 1 inwards and this
        // line covers 1 to 2: they touch without overlapping. The radius shrinks by the same 1.5
        // to keep the curves parallel.
        g.drawRoundedRectangle (ring.reduced (1.5f), juce::jmax (0.0f, corner - 1.5f), 1.0f);
    }
}

// An empty rectangle means no ring. The target is checked again at each paint, because a panel
// change can remove or hide it after it gained focus.
juce::Rectangle<float> QlsMainUI::getFocusRingArea() const
{
    auto* target = focusRingTarget.getComponent();
    if (target == nullptr || ! isParentOf (target))
        return {};

    // isVisible tells about one component's own flag, so the parents are checked too, for instance
    // a button whose menu is hidden.
    for (auto* c = target; c != nullptr && c != this; c = c->getParentComponent())
        if (! c->isVisible())
            return {};

    // Just outside the control, and inside the window so that none of it is cut off.
    return getLocalArea (target, target->getLocalBounds()).toFloat().expanded (2.5f).getIntersection (getLocalBounds().toFloat().reduced (1.0f));
}

void QlsMainUI::globalFocusChanged (juce::Component* focused)
{
    // A click gives focus too, but a ring then only repeats what the pointer shows.
    const auto byKey = ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    // The desktop reports focus changes for all windows of the process, so a component outside
    // this one clears the ring, as does losing focus altogether.
    auto* target = focused != nullptr && byKey && isParentOf (focused) ? focused : nullptr;

    if (target != focusRingTarget.getComponent())
    {
        focusRingTarget = target;
        repaint();
    }
}

//==============================================================================
void QlsMainUI::queueNotice (const juce::String& message, const juce::String& actionText, const juce::String& actionUrl)
{
    qls::NotificationData n;
    n.message = message;
    n.kind = 1;
    n.actionText = actionText;
    n.actionUrl = actionUrl;
    context.uiAccess().queueNotification (n);
}

void QlsMainUI::buttonClicked (juce::Button* button)
{
    // A login can end while another panel is open; any menu click then leads back to the login
    // panel.
    if (! context.userControl().isLoggedIn())
    {
        setPanelMode (qls::PanelMode::login);
        return;
    }

    auto& matcher = context.matcher();
    const auto matchState = matcher.getState();

    if (button == &menu.startButton)
    {
        // While the matcher stays in the failed state, choosePanelForState would pick the match
        // issue panel again.
        if (matchState == MatchState::failed)
            matcher.dismissFailure();
        context.playback().stopPreview();
        setPanelMode (qls::PanelMode::recording);
    }
    else if (button == &menu.matchesButton)
    {
        context.playback().stopPreview();
        if (matchState == MatchState::resultsReady)
        {
            setPanelMode (qls::PanelMode::matches);
        }
        else
        {
            // The hint is for somebody who has not recorded yet. While matching or after a
            // failure, the click leads to the recording panel without it.
            if (matchState == MatchState::idle)
                queueNotice ("You need to record some audio to get matches", "SHOW ME", QuilloraApi::productSiteUrl + "#how-it-works");
            setPanelMode (qls::PanelMode::recording);
        }
    }
    else if (button == &menu.filterButton)
    {
        if (matchState == MatchState::matching)
            return;
        context.playback().stopPreview();
        setPanelMode (qls::PanelMode::filter);
    }
    else if (button == &menu.favouritesButton)
    {
        if (matchState == MatchState::matching)
            return;

        // A guest gets the notice and stays on the current panel, with any preview still playing.
        if (context.userData().get().isGuest)
        {
            queueNotice ("Free account required to store favourites", "Sign Up", "register");
            return;
        }

        context.playback().stopPreview();
        setPanelMode (qls::PanelMode::favourites);
    }
}

//==============================================================================
void QlsMainUI::showNotification (const qls::NotificationData& notice)
{
    // One banner shows at a time. With A on screen, the arrivals A, B, B leave a single B in the
    // queue.
    if (banner != nullptr)
    {
        if (banner->getNotice() != notice && std::find (pendingNotifications.begin(), pendingNotifications.end(), notice) == pendingNotifications.end())
            pendingNotifications.push_back (notice);
        return;
    }

    fadeCountdown = 1.0f;
    stopTimer();

    banner = std::make_unique<QlsNotification> (context, scheme, notice, [this]
        { closeBanner(); });

    // A banner without a button closes by itself: from 10.0 the countdown needs about 108 ticks,
    // some 4.4 seconds, to reach 1.0, where the fade begins. One with a button waits for
    // closeBanner.
    if (! banner->hasVisibleButton())
    {
        fadeCountdown = 10.0f;
        startTimer (fadeTickMs);
    }

    addAndMakeVisible (*banner);
    banner->setBounds (0, 0, getWidth(), juce::jmin (getHeight(), bannerHeight));
}

// Cuts the waiting time short but leaves a fade already under way at its present value. The banner
// is deleted later, from the timer, so it still exists while its own callback returns.
void QlsMainUI::closeBanner()
{
    if (fadeCountdown > 1.0f)
        fadeCountdown = 1.0f;
    startTimer (fadeTickMs);
}

// The tooltip window lives just as long as this component is showing; one that already exists is
// kept.
void QlsMainUI::showingChanged (bool isShown)
{
    if (! isShown)
        tooltipWindow.reset();
    else if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
}

void QlsMainUI::timerCallback()
{
    fadeCountdown -= fadeStep;

    // Above 1.0 the countdown is waiting time, with the banner fully opaque; from there to 0 it
    // doubles as the alpha.
    if (fadeCountdown > 1.0f)
        return;

    if (fadeCountdown > 0.0f)
    {
        if (banner != nullptr)
            banner->setAlpha (fadeCountdown);
        return;
    }

    stopTimer();
    if (banner != nullptr)
    {
        banner->setVisible (false);
        removeChildComponent (banner.get());
        banner.reset();
    }

    if (! pendingNotifications.empty())
    {
        // Copied out because pop_front destroys the element. The banner is already null here,
        // otherwise showNotification would queue the notice again instead of showing it.
        const auto next = pendingNotifications.front();
        pendingNotifications.pop_front();
        showNotification (next);
    }
}

//==============================================================================
void QlsMainUI::colourSchemeChanged()
{
    if (logoSource != nullptr)
    {
        // Recolouring starts from an untouched copy each time: once white has been replaced in a
        // drawable, a later scheme change would no longer find it.
        logo = logoSource->createCopy();
        logo->replaceColour (scheme[33], scheme[32]);
        logo->replaceColour (juce::Colours::white, scheme[32]);
    }

    backgroundGradient = juce::ColourGradient (scheme[40], 0.0f, 0.0f, scheme[41], (float) logicalWidth, (float) logicalHeight, false);
    background = {};
}

void QlsMainUI::coloursChanged (QlsSettings& settings)
{
    // Unlike the constructor, which sets the colours at once, a change in the settings blends
    // over; meanwhile paint bypasses the background image.
    schemeManager.animateTo (readSchemeColours (settings));
}
