/*
 * Lets the user choose a match mode and tags by group, and hands the result to the matcher.
 * FilterView copies the shared choices twice under the holder's lock: one copy stays as the
 * reference, the other is edited in place by the mode buttons and by the sections, which point
 * straight into it. Two callbacks run back up to the view: one lays everything out again when a
 * section opens or closes, the other compares the copies and enables the apply button when they
 * differ. Nothing reaches the holder until Apply or Reset All, both of which may resend the
 * current audio for matching and then leave the panel. The back arrow drops the edits.
 */
#include "FilterView.h"

#include "matching/QlsInstance.h"
#include "service/QlsMatchData.h"
#include "ui/QlsMainUI.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsImageComponentBase.h"
#include "ui/widgets/QlsWidgetDrawing.h"

namespace
{
    std::unique_ptr<juce::Drawable> loadIcon (const char* fileName)
    {
        return QlsImageComponentBase::parseSvg (qls::assets::text (fileName));
    }

    /** A copy of an icon drawn in white with white (and the scheme's other foreground shade) in
        `colour`. */
    std::unique_ptr<juce::Drawable> inForeground (const juce::Drawable* source, const QlsColourScheme& scheme, juce::Colour colour)
    {
        // An icon that failed to load stays null here instead of being dereferenced.
        if (source == nullptr)
            return nullptr;
        // The source must keep its white. If it were recoloured itself, the next scheme change
        // would find no white left to replace.
        auto copy = source->createCopy();
        copy->replaceColour (scheme[33], colour);
        copy->replaceColour (juce::Colours::white, colour);
        return copy;
    }
}

//==============================================================================
FilterTagButton::FilterTagButton (const juce::String& v, QlsColourScheme& s)
    : juce::Button ("btn-" + v),
      scheme (s),
      value (v)
{
    setTitle (v);
    // A click must not flip the state by itself: FilterSection::toggleTag sets it from the list of
    // chosen values, so the tag and the list cannot disagree.
    setClickingTogglesState (false);
    setToggleable (true); // the tag's selection, for screen readers
}

void FilterTagButton::resized()
{
    outline.clear();
    // Inset by half a pixel on each side: a tag 109 wide gets an outline from 0.5 to 108.5. The
    // lower limit of 0 keeps a collapsed tag from getting a negative size.
    outline.addRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0), 3.5f);
}

void FilterTagButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto selected = getToggleState();
    const auto fill = scheme[selected ? 2 : 6];
    g.setColour (highlighted ? qls::scaledAlpha (fill, selected ? 0.9f : 1.5f) : fill);
    g.fillPath (outline);
    g.setColour (scheme[selected ? 1 : 5]);
    g.setFont (qls::makeFont (selected ? qls::bold : qls::regular, 16.0f));
    g.drawText (value, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
FilterSectionOpenClose::FilterSectionOpenClose (QlsColourScheme& s)
    : juce::Button ("btn-section-open-close"),
      scheme (s),
      upSource (loadIcon ("chevron-up.svg")),
      downSource (loadIcon ("chevron-down.svg"))
{
    setTitle ("Open or close");
    scheme.addListener (this);
    // Makes the first pair of recoloured icons; the listener would bring them only at the next
    // scheme change.
    colourSchemeChanged();
}

FilterSectionOpenClose::~FilterSectionOpenClose()
{
    scheme.removeListener (this);
}

void FilterSectionOpenClose::colourSchemeChanged()
{
    // Drawn in the section title's colour rather than the artwork's white, which would vanish on a
    // light background.
    up = inForeground (upSource.get(), scheme, scheme[34]);
    down = inForeground (downSource.get(), scheme, scheme[34]);
    repaint();
}

void FilterSectionOpenClose::paintButton (juce::Graphics& g, bool, bool)
{
    // The toggle state stands for an open section, so the up chevron means that a press will close
    // it.
    const auto* icon = getToggleState() ? up.get() : down.get();
    if (icon == nullptr)
        return;

    // The chevron keeps its own size, centred: scaled up into the tall button it would look bolder
    // than the text beside it.
    const auto natural = icon->getDrawableBounds();
    // The intersection clips the icon's area to the button when the button is smaller than the
    // artwork.
    const auto area = natural.withCentre (getLocalBounds().toFloat().getCentre()).getIntersection (getLocalBounds().toFloat());
    qls::drawIcon (g, icon, area, 1.0f);
}

//==============================================================================
FilterSection::FilterSection (QlsColourScheme& s,
    const juce::String& name,
    juce::StringArray& selectedValues,
    const juce::StringArray& offeredValues,
    std::function<void()> relayoutFn,
    std::function<void()> selectionChangedFn)
    : scheme (s),
      displayName (name),
      selected (&selectedValues),
      relayout (std::move (relayoutFn)),
      selectionChanged (std::move (selectionChangedFn)),
      openClose (s)
{
    setName ("section-" + name);
    setTitle (name);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    openClose.setTitle ((open ? "Close " : "Open ") + name);
    openClose.setToggleState (open, juce::dontSendNotification);
    openClose.addListener (this);
    addAndMakeVisible (openClose);

    for (const auto& value : offeredValues)
    {
        auto* tag = tags.add (new FilterTagButton (value, scheme));
        // The tags start from the values already chosen, without notification, so building the
        // section does not count as an edit.
        tag->setToggleState (selected->contains (value), juce::dontSendNotification);
        tag->addListener (this);
        addAndMakeVisible (tag);
    }
}

FilterSection::~FilterSection()
{
    openClose.removeListener (this);
    for (auto* tag : tags)
        tag->removeListener (this);
}

// The height the parent must give this section, in step with the grid in resized. Seven tags give
// 108 + 38 * 2 = 184, and their third row ends at 56 + 76 + 26 = 158. A closed section keeps 57
// for its title row and separator.
int FilterSection::getPreferredHeight() const noexcept
{
    return open ? 108 + 38 * (tags.size() / 3) : 57;
}

void FilterSection::resized()
{
    const auto w = getWidth(), h = getHeight();

    openClose.setBounds (0, 18, 11, 21);
    // The name ends at w - 35, which leaves 10 pixels before the count.
    nameRect = { 21, 18, juce::jmax (w - 56, 0), 21 };
    countRect = { w - 25, 18, 25, 21 };

    // Three columns 109 wide with 12-pixel gaps; narrower when the section is.
    const auto gap = 12;
    // At a width of 351 the columns are (351 - 24) / 3 = 109 wide; at 300 they shrink to 92. A
    // section narrower than its two gaps gives 0, not a negative width.
    const auto tagWidth = juce::jlimit (0, 109, (w - 2 * gap) / 3);
    for (int i = 0; i < tags.size(); ++i)
    {
        auto* tag = tags.getUnchecked (i);
        // Tag 4 at full width sits in column 1 of row 1, at x = 121 and y = 94.
        tag->setBounds ((i % 3) * (tagWidth + gap), 56 + 38 * (i / 3), tagWidth, 26);
        // Tags are shown or hidden only here, so opening has to lead to a new layout. It does,
        // because the open and closed heights always differ (at least 108 against 57) and the new
        // bounds make JUCE call resized.
        tag->setVisible (open);
    }

    separatorRect = { 0, h - 1, w, 1 };
}

void FilterSection::paint (juce::Graphics& g)
{
    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 20.0f));
    g.drawText (displayName, nameRect, juce::Justification::centredLeft, true);

    g.setColour (scheme[35]);
    g.setFont (qls::makeFont (qls::bold, 18.0f));
    g.drawText (juce::String (selected->size()), countRect, juce::Justification::centredLeft, false);

    g.setColour (scheme[39]);
    g.fillRect (separatorRect);
}

void FilterSection::buttonClicked (juce::Button* button)
{
    if (button == &openClose)
    {
        // The button does not drive its own state; the section flips it here and keeps the open
        // flag, toggle state and title in step.
        open = ! openClose.getToggleState();
        openClose.setToggleState (open, juce::dontSendNotification);
        openClose.setTitle ((open ? "Close " : "Open ") + displayName);
        // The flag is already set, so the view reads the new preferred height when it lays out
        // again. The sections below then move up or down.
        if (relayout)
            relayout();
        return;
    }

    if (auto* tag = dynamic_cast<FilterTagButton*> (button))
        toggleTag (*tag);
}

// Edits the list of chosen values directly. That list belongs to the view's edited copy of the
// choices, not to the shared holder, so leaving by the back arrow undoes it.
void FilterSection::toggleTag (FilterTagButton& tag)
{
    const auto& value = tag.getValue();
    if (selected->contains (value))
    {
        selected->removeString (value);
        tag.setToggleState (false, juce::dontSendNotification);
    }
    else
    {
        selected->add (value);
        tag.setToggleState (true, juce::dontSendNotification);
    }

    if (selectionChanged)
        selectionChanged();
    // The section draws the number of chosen values beside its name, so the count has to be
    // painted again.
    repaint();
}

//==============================================================================
FilterViewportContent::FilterViewportContent (QlsColourScheme& s,
    QlsFilterChoices& edited,
    const QlsFilterCriteria& offered,
    std::function<void()> relayoutFn,
    std::function<void()> selectionChangedFn)
    : scheme (s),
      choices (&edited),
      criteria (offered),
      relayout (std::move (relayoutFn)),
      selectionChanged (std::move (selectionChangedFn)),
      harmony ("Harmony", true, false, s),
      rhythm ("Rhythm", false, false, s),
      drums ("Drums", false, true, s)
{
    setName ("filter-vp-content");

    for (auto* b : { &harmony, &rhythm, &drums })
    {
        // Heard one at a time, "Harmony" alone does not say what it chooses.
        b->setTitle ("Match mode: " + b->getText());
        b->addListener (this);
        addAndMakeVisible (b);
    }

    // The service names the genre group "Style"; users know it as the genre.
    for (const auto& group : criteria.groups)
    {
        const auto displayName = group.name == "Style" ? juce::String ("Genre") : group.name;
        // Only a group found in both the offer and the choices gets a section, matched by the
        // service's name and not the displayed one. Each section keeps a pointer to chosen.values,
        // so the groups must not be added to, removed or replaced while the sections exist.
        for (auto& chosen : choices->groups)
            if (chosen.name == group.name)
                addAndMakeVisible (sections.add (new FilterSection (scheme, displayName, chosen.values, group.values, relayout, selectionChanged)));
    }

    showMode();
}

FilterViewportContent::~FilterViewportContent()
{
    for (auto* b : { &harmony, &rhythm, &drums })
        b->removeListener (this);
}

int FilterViewportContent::getPreferredHeight() const noexcept
{
    // The 62 is the space above the first section, and must equal the y that resized starts from
    // (31 + 26 + 5).
    auto height = 62;
    for (auto* section : sections)
        height += section->getPreferredHeight();
    return height;
}

void FilterViewportContent::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto left = juce::jmin (w, 31);
    const auto usable = juce::jmax (w - left - 17, 0);

    headingRect = { left, 0, usable, juce::jmin (h, 21) };

    // The outer buttons take up to 116 each and the middle one fills the rest. With w = 400 the
    // usable width is 352, which gives 116, 120 and 116; with 200 usable, harmony keeps 116, drums
    // gets 84 and rhythm nothing.
    const auto harmonyWidth = juce::jmin (usable, 116);
    const auto drumsWidth = juce::jmin (usable - harmonyWidth, 116);
    harmony.setBounds (left, 31, harmonyWidth, 26);
    drums.setBounds (left + usable - drumsWidth, 31, drumsWidth, 26);
    rhythm.setBounds (left + harmonyWidth, 31, usable - harmonyWidth - drumsWidth, 26);

    auto y = 31 + 26 + 5;
    for (auto* section : sections)
    {
        const auto sectionHeight = section->getPreferredHeight();
        section->setBounds (left, y, usable, sectionHeight);
        y += sectionHeight;
    }
}

void FilterViewportContent::paint (juce::Graphics& g)
{
    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 21.0f));
    g.drawText ("Category", headingRect, juce::Justification::centredLeft, true);
}

void FilterViewportContent::buttonClicked (juce::Button* button)
{
    // The modes are numbered 1 for harmony, 2 for rhythm and 3 for drums, the same numbers that
    // showMode tests.
    const auto mode = button == &harmony ? 1 : button == &rhythm ? 2
                                                                 : 3;
    // Pressing the mode already in force does nothing: a mode can be replaced but not switched
    // off.
    if (choices->matchMode == mode)
        return;

    choices->matchMode = mode;
    showMode();
    if (selectionChanged)
        selectionChanged();
}

// Sets all three buttons from matchMode, so choosing one clears the others. The notifications are
// suppressed because this only shows a choice and does not make one.
void FilterViewportContent::showMode()
{
    harmony.setToggleState (choices->matchMode == 1, juce::dontSendNotification);
    rhythm.setToggleState (choices->matchMode == 2, juce::dontSendNotification);
    drums.setToggleState (choices->matchMode == 3, juce::dontSendNotification);
}

//==============================================================================
FilterResetAllButton::FilterResetAllButton (QlsColourScheme& s)
    : juce::Button ("btn-filter-reset-all"),
      scheme (s)
{
    setTitle ("Reset All");
}

void FilterResetAllButton::resized()
{
    outline = qls::pillPath ((float) getWidth(), (float) getHeight());
}

void FilterResetAllButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (highlighted ? qls::scaledAlpha (scheme[8], 1.3f) : scheme[8]);
    g.fillPath (outline);
    g.setColour (scheme[9]);
    g.setFont (qls::makeFont (qls::bold, 15.0f));
    g.drawText ("Reset All", getLocalBounds(), juce::Justification::centred, false);
}

FilterApplyButton::FilterApplyButton (QlsColourScheme& s)
    : juce::Button ("btn-filter-apply"),
      scheme (s)
{
    setTitle ("Apply Filter");
}

void FilterApplyButton::resized()
{
    outline = qls::pillPath ((float) getWidth(), (float) getHeight());
}

void FilterApplyButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // A disabled button has its own colours and a lighter face, and ignores the mouse, so it does
    // not look ready to press when there is nothing to apply.
    const auto enabled = isEnabled();
    const auto fill = scheme[enabled ? 2 : 4];
    g.setColour (enabled && highlighted ? qls::scaledAlpha (fill, 0.9f) : fill);
    g.fillPath (outline);
    g.setColour (scheme[enabled ? 1 : 3]);
    g.setFont (qls::makeFont (enabled ? qls::bold : qls::regular, 22.0f));
    g.drawText ("Apply Filter", getLocalBounds(), juce::Justification::centred, false);
}

FilterBackButton::FilterBackButton (const juce::String& name, QlsColourScheme& s)
    : juce::Button (name),
      scheme (s),
      source (loadIcon ("back-arrow.svg"))
{
    setTitle ("Back");
    scheme.addListener (this);
    colourSchemeChanged();
}

FilterBackButton::~FilterBackButton()
{
    scheme.removeListener (this);
}

void FilterBackButton::colourSchemeChanged()
{
    // Recoloured from the untouched source at each scheme change, and once from the constructor.
    current = inForeground (source.get(), scheme, scheme[32]);
    repaint();
}

void FilterBackButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    qls::drawIcon (g, current.get(), getLocalBounds().toFloat(), highlighted ? 0.8f : 1.0f);
}

//==============================================================================
FilterView::FilterView (QlsInstance& c, QlsColourScheme& s)
    : qls::View (c, s),
      resetAllButton (s),
      applyButton (s),
      backButton ("btn-filter-back", s)
{
    setName ("Filter View");
    setTitle ("Filter");

    QlsFilterCriteria criteria;
    {
        auto& holder = context.filterHolder();
        // Choices and criteria are copied under one lock, so they belong together. The lock ends
        // with this block, before any component is built from the copies.
        const juce::ScopedLock sl (holder.getLock());
        initialChoices = holder.getChoices();
        criteria = holder.getCriteria();
    }
    editedChoices = initialChoices;

    for (auto* b : { (juce::Button*) &resetAllButton, (juce::Button*) &applyButton, (juce::Button*) &backButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }

    // The content keeps a pointer to editedChoices and its callbacks capture this view, so neither
    // may outlive the view. The copy must be filled before this point, since the sections read
    // their values from it.
    content = std::make_unique<FilterViewportContent> (
        scheme, editedChoices, criteria, [this]
        { resized(); },
        [this]
        { selectionChanged(); });
    // False leaves the ownership with the content pointer; with true the viewport would delete it
    // as well.
    viewport.setViewedComponent (content.get(), false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    // The two copies are still equal, so this starts the apply button disabled.
    selectionChanged();
}

FilterView::~FilterView()
{
    for (auto* b : { (juce::Button*) &resetAllButton, (juce::Button*) &applyButton, (juce::Button*) &backButton })
        b->removeListener (this);
    // Takes the content out of the viewport before the members are destroyed.
    viewport.setViewedComponent (nullptr, false);
}

// Compares the choices as sets, so choosing a tag and clearing it again, or choosing in another
// order, counts as no change.
bool FilterView::choicesDiffer() const
{
    if (initialChoices.matchMode != editedChoices.matchMode)
        return true;

    for (const auto& before : initialChoices.groups)
    {
        const auto after = std::find_if (editedChoices.groups.begin(), editedChoices.groups.end(), [&] (const auto& g)
            { return g.name == before.name; });
        if (after == editedChoices.groups.end())
            return true;

        if (after->values.size() != before.values.size())
            return true;

        // The sizes are equal here, so one foreign value is enough to show a difference. Rock,
        // Jazz merged with Jazz, Rock stays at 2 values; merged with Rock, Pop it grows to 3.
        auto merged = before.values;
        merged.mergeArray (after->values);
        if (merged.size() > before.values.size())
            return true;
    }

    return false;
}

void FilterView::selectionChanged()
{
    applyButton.setEnabled (choicesDiffer());
    applyButton.repaint();
}

// Also the relayout callback of the sections, so it runs on each opening and closing as well as on
// a new size.
void FilterView::resized()
{
    const auto w = getWidth(), h = getHeight();

    const auto top = juce::jmin (h, 75);
    const auto rowHeight = juce::jmax (0, juce::jmin (top - 25, 28));
    titleRect = { 0, 25, w, rowHeight };
    backButton.setBounds (28, 25, 29, rowHeight);
    resetAllButton.setBounds (w - 112, 25, 82, rowHeight);

    // The bottom band takes at most 76 of what the header leaves. With h = 600 it starts at 524,
    // the button at 541, and the viewport runs from 76 to 523.
    const auto band = juce::jmax (0, juce::jmin (h - top, 76));
    applyButton.setBounds ((w - 197) / 2, h - band + (band - 42) / 2, 197, juce::jmin (42, band));

    topLine = { 0, top, w, 1 };
    bottomLine = { 0, h - band - 1, w, 1 };

    topShadow = { 0, topLine.getBottom(), w, 25 };
    bottomShadow = { 0, bottomLine.getY() - 25, w, 25 };
    topGradient = juce::ColourGradient::vertical (scheme.shadow (0x1A), (float) topShadow.getY(), juce::Colours::transparentBlack, (float) topShadow.getBottom());
    bottomGradient = juce::ColourGradient::vertical (juce::Colours::transparentBlack, (float) bottomShadow.getY(), scheme.shadow (0x33), (float) bottomShadow.getBottom());

    viewport.setBounds (0, topLine.getBottom(), juce::jmax (w - 2, 0), juce::jmax (0, bottomLine.getY() - topLine.getBottom()));
    // Narrower than the viewport by the scroll bar and 2 pixels, so the bar does not cover the
    // tags. The height is the content's own, which is what makes the viewport scroll.
    content->setSize (juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness() - 2), juce::jmax (content->getPreferredHeight(), 0));
    // JUCE skips resized when setSize changes nothing, so this call makes sure that the sections
    // are laid out at their current heights.
    content->resized();
}

void FilterView::paint (juce::Graphics& g)
{
    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 27.0f));
    g.drawText ("Filter", titleRect, juce::Justification::centred, false);

    g.setColour (scheme[45]);
    g.fillRect (topLine);
    g.fillRect (bottomLine);
}

// Drawn after the children, so that the shadows fall on the scrolling content at both ends of the
// viewport.
void FilterView::paintOverChildren (juce::Graphics& g)
{
    g.setGradientFill (topGradient);
    g.fillRect (topShadow);
    g.setGradientFill (bottomGradient);
    g.fillRect (bottomShadow);
}

void FilterView::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        // Going back returns to the matches if there are any to show, otherwise to the recording
        // panel. The holder is not touched.
        const auto resultsShow = context.matcher().getState() == MatchState::resultsReady;
        context.uiAccess().setPanelMode (resultsShow ? qls::PanelMode::matches : qls::PanelMode::recording);
        return;
    }

    if (button == &resetAllButton)
    {
        context.filterHolder().resetChoices();
        // The holder has just been reset; null keeps the edited copy from being written over it.
        storeAndLeave (nullptr);
    }
    else if (button == &applyButton)
    {
        storeAndLeave (&editedChoices);
    }
}

// Finishes both Apply and Reset All. The choices are stored before the resend, so that the new
// request is made with them in place. The path is tested for being absolute first, because
// juce::File expects a full path, and empty or relative text is passed over.
void FilterView::storeAndLeave (const QlsFilterChoices* choices)
{
    if (choices != nullptr)
        context.filterHolder().setChoices (*choices);

    // New choices mean new matches for the audio already sent, if its file is still there.
    if (const auto data = context.matcher().getCurrentData(); data != nullptr && juce::File::isAbsolutePath (data->sourceFile))
        if (juce::File (data->sourceFile).existsAsFile())
            context.matcher().resendMatch();

    // Outside a QlsMainUI the search gives null, which counts as not having come from the
    // favourites.
    const auto* mainUi = findParentComponentOfClass<QlsMainUI>();
    const auto cameFromFavourites = mainUi != nullptr && mainUi->getPreviousPanelMode() == qls::PanelMode::favourites;
    // The favourites return only if they are filtered as well; otherwise the panel goes to
    // recording.
    const auto backToFavourites = cameFromFavourites && context.favourites().isFiltered();
    context.uiAccess().setPanelMode (backToFavourites ? qls::PanelMode::favourites : qls::PanelMode::recording);
}
