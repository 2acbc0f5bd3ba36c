/*
 * Builds the settings panel: a scrolling list of rows between a title and a footer with the log
 * button and the version. A row is tied to one key of the instance's properties file; it reads the
 * stored value once, when it is built, and writes when the user clicks, ends a drag or changes the
 * value by key. The base row places and paints the texts and leaves the control at the right end
 * to its subclass. No row here listens to the file, so a value changed elsewhere shows when the
 * panel is next built. The content owns the rows and the viewport only scrolls it.
 */
#include "SettingsView.h"

#include "core/QlsFolders.h"
#include "matching/QlsInstance.h"
#include "service/QuilloraApi.h"
#include "ui/look/QlsFonts.h"

#include <utility>

QlsPropertySettingBase::QlsPropertySettingBase (QlsColourScheme& s, juce::PropertiesFile& f, const juce::String& k, const juce::String& l, const juce::String& d)
    : scheme (s),
      file (f),
      key (k),
      label (l),
      description (d)
{
    // The key doubles as the component's name; the title and description are what screen readers
    // get.
    setName (k);
    setTitle (l);
    setDescription (d);
}

void QlsPropertySettingBase::resized()
{
    const auto w = getWidth();
    const juce::Rectangle<int> labelRow (0, 15, w, 29);

    // The row is passed by value: the control is cut from a copy, and the label's rectangle below
    // keeps the full width.
    layoutControl (labelRow);
    labelRect = labelRow.toFloat();
    // The offsets are fixed: label 15 to 44, description 53 to 106, separator at 115. A row must
    // be at least 116 high to show its separator.
    descriptionRect = { 0, 53, w, 53 };
    separatorRect = { 0.0f, 115.0f, (float) w, 1.0f };
}

void QlsPropertySettingBase::paint (juce::Graphics& g)
{
    g.setColour (scheme[39]);
    g.fillRect (separatorRect);

    // A long label runs on under the control, which is drawn over it.
    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 24.0f));
    g.drawText (label, labelRect, juce::Justification::centredLeft, true);

    g.setColour (scheme.text (68));
    g.setFont (qls::makeFont (qls::bold, 16.0f));
    // A minimum scale of 1 keeps the letters from being squeezed to fit; the text gets two lines
    // at most.
    g.drawFittedText (description, descriptionRect, juce::Justification::centredLeft, 2, 1.0f);
}

//==============================================================================
QlsToggleSetting::QlsToggleSetting (QlsColourScheme& s, juce::PropertiesFile& f, const juce::String& k, const juce::String& l, const juce::String& d)
    : QlsPropertySettingBase (s, f, k, l, d),
      button ("toggleButton", s)
{
    button.setTitle (l);
    // A missing key counts as on. Loading sends no notification, so the default is shown but not
    // written to the file until the user clicks.
    button.setToggleState (file.getBoolValue (key, true), juce::dontSendNotification);

    // The button turns itself over before it reports the click.
    button.onClick = [this]
    { file.setValue (key, button.getToggleState()); };

    addAndMakeVisible (button);
}

void QlsToggleSetting::layoutControl (juce::Rectangle<int> labelRow)
{
    button.setBounds (labelRow.removeFromRight (juce::jmin (labelRow.getWidth(), 58)));
}

//==============================================================================
QlsTwoWaySetting::QlsTwoWaySetting (QlsColourScheme& s, juce::PropertiesFile& f, const juce::String& k, const juce::StringArray& choiceTexts, const juce::StringArray& storedValues, const juce::String& l, const juce::String& d, bool leftByDefault)
    : QlsPropertySettingBase (s, f, k, l, d),
      choices (choiceTexts),
      values (storedValues),
      button ("twoChoiceButton", s)
{
    button.setTitle (l);

    // The row needs exactly two texts and two values. With other counts the button gets no texts
    // and no click handler, and the file is neither read nor written.
    if (choices.size() == 2 && values.size() == 2)
    {
        button.setTexts (choices[0], choices[1]);

        const auto stored = file.getValue (key);
        // On means the left choice. Only the exact right-hand value selects the right: with "4"
        // and "8", a stored "8" is right, while "4" or an unknown "16" is left. The default counts
        // only when nothing is stored.
        const auto leftChosen = stored.isEmpty() ? leftByDefault : stored != values[1];
        button.setToggleState (leftChosen, juce::dontSendNotification);
        // The title carries the choice: "Bars to Match: 8 Bars".
        button.setTitle (l + ": " + getChosenText());

        button.onClick = [this]
        {
            const auto left = ! button.getToggleState();
            // The state must change before the title is built, because getChosenText reads it back
            // from the button.
            button.setToggleState (left, juce::dontSendNotification);
            button.setTitle (getLabel() + ": " + getChosenText());
            file.setValue (key, values[left ? 0 : 1]);
        };
    }

    addAndMakeVisible (button);
}

juce::String QlsTwoWaySetting::getChosenText() const
{
    return choices[button.getToggleState() ? 0 : 1];
}

void QlsTwoWaySetting::layoutControl (juce::Rectangle<int> labelRow)
{
    // Takes 144 pixels from the right end, or the whole row if it is narrower than that.
    button.setBounds (labelRow.removeFromRight (juce::jmin (labelRow.getWidth(), 144)));
}

//==============================================================================
QlsBarSlider::QlsBarSlider (QlsColourScheme& s, const juce::String& unit)
    : juce::Slider (juce::Slider::LinearBar, juce::Slider::NoTextBox),
      scheme (s)
{
    setWantsKeyboardFocus (true);
    // The number is drawn with the bar (see paint), and read out with its unit.
    textFromValueFunction = [unit] (double value)
    {
        const auto n = juce::roundToInt (value);
        auto text = juce::String (n);
        if (unit == "semitones" && n > 0)
            text = "+" + text;
        return unit.isEmpty() ? text : text + " " + unit;
    };
    // The way back from text drops the unit and keeps sign, digits and point: "-6 dB" gives -6.
    valueFromTextFunction = [] (const juce::String& text)
    { return text.retainCharacters ("+-0123456789.").getDoubleValue(); };
}

void QlsBarSlider::setBarOrigin (double value)
{
    origin = value;
    repaint();
}

double QlsBarSlider::getBarOrigin() const
{
    // The origin is limited when read and not when stored, so it may be set before or after the
    // range. Without one the fill starts at the minimum.
    return juce::jlimit (getMinimum(), getMaximum(), origin.value_or (getMinimum()));
}

void QlsBarSlider::setReachableRange (juce::Range<double> values)
{
    reachable = values;
    // The current value is pulled into reach without telling listeners. Set the slider's range
    // first, since the limits are cut to the scale as it stands now.
    setValue (getReachableRange().clipValue (getValue()), juce::dontSendNotification);
    repaint();
}

juce::Range<double> QlsBarSlider::getReachableRange() const
{
    const juce::Range<double> scale (getMinimum(), getMaximum());
    // A scale of -12 to 0 with reachable values of -10 to 3 gives -10 to 0; with no limits set the
    // whole scale is reachable.
    return reachable.has_value() ? scale.getIntersectionWith (*reachable) : scale;
}

double QlsBarSlider::snapValue (double attemptedValue, DragMode)
{
    // The pointer may travel the whole scale, but the value stops at the limit: with -5 to 0
    // reachable, a drag to -9 gives -5.
    return getReachableRange().clipValue (attemptedValue);
}

void QlsBarSlider::valueChanged()
{
    // The drag and the keys stop at the reachable values through snapValue; this catches the
    // ways that set the value directly (accessibility, the wheel, callers).
    const auto clipped = getReachableRange().clipValue (getValue());
    // setValue calls this method again, now with a value in reach, so it goes one level deep. That
    // relies on limits that lie on the slider's steps, as the whole numbers used here do.
    if (clipped != getValue())
        setValue (clipped, juce::sendNotificationSync);
}

bool QlsBarSlider::keyPressed (const juce::KeyPress& key)
{
    const auto before = getValue();
    // An unhandled key is passed on by returning false, so that a parent can still use it.
    if (! juce::Slider::keyPressed (key))
        return false;

    // A key that leaves the value where it was, as at the end of the range, is handled but not
    // reported, so nothing is saved for it.
    if (getValue() != before && onKeyChange != nullptr)
        onKeyChange();
    return true;
}

void QlsBarSlider::paint (juce::Graphics& g)
{
    // The inset leaves room for the outline, whose stroke lies half outside the track.
    const auto track = getLocalBounds().toFloat().reduced (1.0f, 4.0f);
    if (track.isEmpty())
        return;

    const auto corner = track.getHeight() / 2.0f;
    juce::Path trackShape;
    trackShape.addRoundedRectangle (track, corner);

    const auto position = [this] (double value)
    { return (float) getPositionOfValue (value); };
    const auto x0 = position (getBarOrigin()), x1 = position (getValue());
    // The two ends are sorted because the value can lie on either side of the origin: a shift down
    // of -3 counted from 0 fills leftwards.
    const auto fill = juce::Rectangle<float>::leftTopRightBottom (juce::jmin (x0, x1), track.getY(), juce::jmax (x0, x1), track.getBottom());
    const auto fillColour = scheme.graphic (14);
    const auto reach = getReachableRange();
    const auto reachableSpan = juce::Rectangle<float>::leftTopRightBottom (juce::jmin (position (reach.getStart()), position (reach.getEnd())), track.getY(),
        juce::jmax (position (reach.getStart()), position (reach.getEnd())), track.getBottom());

    {
        // The clip gives the square-cornered fills the track's round ends. It is undone at the end
        // of this block, or the outline drawn next would lose its outer half.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (trackShape);
        // The scale beyond the values the setting takes is only a measure: faint.
        g.setColour (scheme[6].withMultipliedAlpha (0.45f));
        g.fillRect (track);
        g.setColour (scheme[6]);
        g.fillRect (reachableSpan);
        g.setColour (fillColour);
        g.fillRect (fill);
    }

    g.setColour (scheme.graphic (3));
    g.strokePath (trackShape, juce::PathStrokeType (1.0f));

    // The value goes where it lies on one colour: centred on the track while the fill stays clear
    // of it, else on the widest of the fill and the two stretches of track beside it, if the
    // text fits there. A value that fits on none sits on a pill of the fill's text colour, so
    // that it reads whichever part of it the fill reaches.
    const auto text = getTextFromValue (getValue());
    g.setFont (qls::makeFont (qls::bold, 16.0f));
    // A little room either side of the text keeps it off the fill's edge and the track's ends.
    const auto needed = (float) g.getCurrentFont().getStringWidthFloat (text) + 12.0f;
    const auto onTrack = scheme.text (32), onFill = scheme.textOn (scheme[32], fillColour);
    const auto centred = track.withSizeKeepingCentre (juce::jmin (track.getWidth(), needed), track.getHeight());
    // The stretches of bare track to the left and right of the fill; one of them is empty when the
    // fill reaches that end.
    const auto before = track.withRight (fill.getX()), after = track.withLeft (fill.getRight());
    const auto* widest = &fill;
    for (const auto* part : { &before, &after })
        if (part->getWidth() > widest->getWidth())
            widest = part;

    // These defaults hold when the centred text does not touch the fill: it is then centred on the
    // whole track.
    auto area = track;
    auto colour = onTrack;

    if (centred.intersects (fill) && widest->getWidth() >= needed)
    {
        area = *widest;
        colour = widest == &fill ? onFill : onTrack;
    }
    else if (centred.intersects (fill))
    {
        // Say the text needs 110 pixels on a track of 148 that is half filled: the fill and the
        // bare stretch have about 74 each, so neither holds it and the pill is drawn.
        const auto pill = centred.reduced (0.0f, 2.0f);
        g.setColour (onFill);
        g.fillRoundedRectangle (pill, pill.getHeight() / 2.0f);
        colour = onFill.contrasting (1.0f);
    }

    g.setColour (colour);
    g.drawText (text, area, juce::Justification::centred, false);
}

//==============================================================================
QlsNumericSliderSetting::QlsNumericSliderSetting (QlsColourScheme& s, juce::PropertiesFile& f, const juce::String& k, const juce::String& l, const juce::String& d, double minimum, double maximum, double defaultValue, const juce::String& unit)
    : QlsPropertySettingBase (s, f, k, l, d),
      slider (s, unit)
{
    slider.setName ("numericSlider");
    slider.setTitle (l);
    // The wheel scrolls the list: a row passed over on the way must not change.
    slider.setScrollWheelEnabled (false);
    // A transposition's bar is an octave long whatever its limits, so that the length of the
    // fill says how far the shift goes; a range that ends at zero (a shift down) counts away
    // from it.
    if (unit == "semitones")
    {
        // Shift limits of -5 to 0 give a scale of -12 to 0, and 0 to 6 a scale of 0 to 12. A shift
        // of +6 thus fills half the bar, and -5 fills five twelfths of it from the right.
        slider.setRange (maximum <= 0.0 ? -12.0 : 0.0, maximum <= 0.0 ? 0.0 : 12.0, 1.0);
        if (maximum == 0.0 && minimum < 0.0)
            slider.setBarOrigin (0.0);
    }
    else
    {
        slider.setRange (minimum, maximum, 1.0);
    }
    // Comes after setRange, since the limits are cut to the scale. For a range without the octave
    // scale the two are equal and the whole bar is reachable.
    slider.setReachableRange ({ minimum, maximum });
    // A key press ends no drag, so it is led to the same method that saves after one.
    slider.onKeyChange = [this]
    { sliderDragEnded (&slider); };

    const auto stored = file.getValue (key);
    // A stored "0" is a value and not a missing one, so it beats the default. A stored -9 with
    // limits of -5 to 0 shows as -5, and the file keeps -9 until the user changes the slider.
    slider.setValue (slider.getReachableRange().clipValue (stored.isNotEmpty() ? stored.getDoubleValue() : defaultValue), juce::dontSendNotification);

    // Added after the first value is set, so that only the user's own changes are reported.
    slider.addListener (this);
    addAndMakeVisible (slider);
}

QlsNumericSliderSetting::~QlsNumericSliderSetting()
{
    slider.removeListener (this);
}

void QlsNumericSliderSetting::layoutControl (juce::Rectangle<int> labelRow)
{
    slider.setBounds (labelRow.removeFromRight (juce::jmin (labelRow.getWidth(), 150)));
}

// Saving at the end of a drag writes one value per gesture and not one per step. The argument is
// unused, as the key handler calls this too.
void QlsNumericSliderSetting::sliderDragEnded (juce::Slider*)
{
    // Whole numbers only: the readers take the shifts as integers.
    file.setValue (key, juce::roundToInt (slider.getValue()));
}

//==============================================================================
SettingsViewContent::SettingsViewContent()
{
    setName ("SettingsViewContent");
}

void SettingsViewContent::addRow (std::unique_ptr<QlsPropertySettingBase> row)
{
    // The row becomes a child before the move empties the pointer. A parent component does not own
    // its children; the vector does. The row has no bounds until the next resized.
    addAndMakeVisible (*row);
    rows.push_back (std::move (row));
}

QlsPropertySettingBase* SettingsViewContent::getRow (int index) const
{
    // An index outside the list, negative ones included, gives null.
    return juce::isPositiveAndBelow (index, (int) rows.size()) ? rows[(size_t) index].get() : nullptr;
}

void SettingsViewContent::resized()
{
    // The 30 pixels left free on the right match the viewport's left offset: in a panel 400 wide
    // the rows run from 30 to 370, and the viewport goes on to the edge.
    const auto w = juce::jmax (0, getWidth() - 30);
    auto y = 0;
    for (auto& row : rows)
    {
        row->setBounds (0, y, w, QlsPropertySettingBase::rowHeight);
        y += QlsPropertySettingBase::rowHeight;
    }
}

//==============================================================================
namespace
{
    SettingsView::FileRevealer& fileRevealer()
    {
        // One revealer for the whole process, made on first use, so replacing it affects the
        // settings panels of all plugin instances in that process.
        static SettingsView::FileRevealer revealer;
        return revealer;
    }
}

SettingsView::FileRevealer SettingsView::setFileRevealer (FileRevealer revealer)
{
    // The previous revealer is returned so that the caller can put it back; an empty one means the
    // system's own reveal.
    return std::exchange (fileRevealer(), std::move (revealer));
}

juce::File SettingsView::logRevealTarget()
{
    // JUCE's reveal shows the nearest existing folder only on some systems; choosing it here
    // makes every system show the same place.
    auto target = appDataFile ("Quillora.log");
    // Climbs from the log file to the nearest folder that exists. A root directory is its own
    // parent, which ends the loop even when nothing on the way exists.
    while (! target.exists() && target.getParentDirectory() != target)
        target = target.getParentDirectory();
    return target;
}

SettingsView::SettingsView (QlsInstance& c, QlsColourScheme& s)
    : qls::View (c, s),
      showLogFolder ("showLogFolder", s)
{
    setName ("SettingsView");
    setTitle ("Settings");

    showLogFolder.setText ("Show Log Folder...");
    showLogFolder.setFontSize (15.0f);
    showLogFolder.setJustification (juce::Justification::centredLeft);
    showLogFolder.onClick = []
    {
        // Looked up at the click and not when the panel is built, since the log file may have
        // appeared in between.
        const auto target = logRevealTarget();
        if (auto& revealer = fileRevealer())
            revealer (target);
        else
            target.revealToUser();
    };

    viewport.setName ("settingsViewport");
    viewport.setScrollBarsShown (true, false);

    auto& file = c.settings().getFile();
    // Rows appear in the order they are added. The file holds the second list's values, "4" or
    // "8", so button texts can be reworded freely, while a changed key or value would no longer
    // match what users have stored.
    content.addRow (std::make_unique<QlsTwoWaySetting> (s, file, "barsToMatch", juce::StringArray { "4 Bars", "8 Bars" }, juce::StringArray { "4", "8" }, "Matching Duration", "Determine how long the plugin should listen to your audio when matching", true));
    content.addRow (std::make_unique<QlsNumericSliderSetting> (s, file, "playVolume", "Playback Volume", "Set the volume for playback of potential matches in dBFS", -32.0, 0.0, -6.0, "dB"));
    // With nothing stored this row starts on the right, "Rec point", as its last argument is
    // false.
    content.addRow (std::make_unique<QlsTwoWaySetting> (s, file, "syncToMatchPoint", juce::StringArray { "00:00:00", "Rec point" }, juce::StringArray { "0", "1" }, "Snap Playback to:", "Sync match playback to 00:00:00 or record point when DAW transport running", false));
    content.addRow (std::make_unique<QlsToggleSetting> (s, file, "normaliseMatches", "Normalise Match playback:", "Quiet matches will be boosted to the same volume before playback."));
    content.addRow (std::make_unique<QlsNumericSliderSetting> (s, file, "shiftDown", "Max Shift Down", "Set the maximum pitch down for matches", -5.0, 0.0, -5.0, "semitones"));
    content.addRow (std::make_unique<QlsNumericSliderSetting> (s, file, "shiftUp", "Max Shift Up", "Set the maximum pitch up for matches", 0.0, 6.0, 6.0, "semitones"));

    // False leaves ownership with the panel: the content is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent (&content, false);

    addAndMakeVisible (showLogFolder);
    addAndMakeVisible (viewport);
}

bool SettingsView::showsMenu() const
{
    auto& control = context.userControl();
    // The login state is read under the user control's own lock, and afresh at every call, so the
    // answer follows a login or logout.
    const juce::ScopedLock sl (control.getLock());
    return control.isLoggedIn();
}

void SettingsView::resized()
{
    const auto w = getWidth(), h = getHeight();

    // Each area keeps what is left of it when the panel is smaller than the layout.
    const auto band = [w, h] (int y, int height)
    {
        // In a height of 20 the bottom band asks for -6 with 26 pixels: it starts at 0 and keeps
        // the 20 that are inside. A band that starts below the panel ends up with no height.
        const auto top = juce::jlimit (0, h, y);
        return juce::Rectangle<int> (0, top, w, juce::jlimit (0, h - top, height - (top - y)));
    };

    titleRect = band (27, 18).toFloat();
    bottomBandRect = band (h - 26, 26).toFloat();
    topLineRect = band (77, 1).toFloat();
    bottomLineRect = band (h - 27, 1).toFloat();

    viewport.setBounds (30, juce::jmin (78, h), juce::jmax (0, w - 30), juce::jmax (0, h - 105));
    // The content is as tall as its rows together, so a new row needs no change here; the viewport
    // scrolls whatever does not fit.
    content.setSize (juce::jmax (0, w - 30), QlsPropertySettingBase::rowHeight * content.getNumRows());

    constexpr auto shadowAlpha = (juce::uint8) 0x33;
    topShadowRect = band (78, 25).toFloat();
    // The gradient's end points match the shadow's rectangle: 20 % opaque at the line, clear 25
    // pixels further into the list. The bottom one is mirrored and fades upwards.
    topShadow = juce::ColourGradient (scheme.shadow (shadowAlpha), 0.0f, 78.0f, juce::Colours::transparentBlack, 0.0f, 103.0f, false);
    bottomShadowRect = band (h - 52, 25).toFloat();
    bottomShadow = juce::ColourGradient (scheme.shadow (shadowAlpha), 0.0f, (float) (h - 27), juce::Colours::transparentBlack, 0.0f, (float) (h - 52), false);

    auto bottomRow = juce::Rectangle<int> (0, h - 20, juce::jmax (w - 40, 0), 14);
    // withTrimmedLeft works on a copy, so the row is still whole when the version's area is cut
    // from its right. In a width of 400 the button takes 30 to 150 and the version 180 to 360.
    showLogFolder.setBounds (bottomRow.withTrimmedLeft (30).removeFromLeft (120));
    const auto area = bottomRow.removeFromRight (180);
    versionArea = area.toFloat();
    versionTextRect = area.withTrimmedRight (10);
}

void SettingsView::paint (juce::Graphics& g)
{
    g.setColour (scheme[32]);
    g.setFont (qls::makeFont (qls::bold, 27.0f));
    g.drawText ("Settings", titleRect, juce::Justification::centred, true);

    g.setColour (scheme[45]);
    g.fillRect (topLineRect);
    g.fillRect (bottomLineRect);

    g.setColour (scheme[70]);
    g.fillRect (bottomBandRect);

    g.setColour (scheme[68]);
    g.setFont (qls::makeFont (qls::regular, 14.0f));
    g.drawText (QuilloraApi::pluginVersion, versionTextRect, juce::Justification::centredRight, true);
}

void SettingsView::paintOverChildren (juce::Graphics& g)
{
    // Rows scrolled under the lines fade out instead of being cut off.
    g.setGradientFill (topShadow);
    g.fillRect (topShadowRect);
    g.setGradientFill (bottomShadow);
    g.fillRect (bottomShadowRect);
}

void SettingsView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The title's rectangle spans the full width, so a double click with a modifier key held works
    // anywhere in that strip, not just on the word.
    if (e.mods.isAnyModifierKeyDown() && titleRect.contains (e.position))
        context.uiAccess().setPanelMode (qls::PanelMode::colourScheme);
}
