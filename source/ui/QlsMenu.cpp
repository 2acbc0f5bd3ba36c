/*
 * Draws the bottom menu: a band with four buttons in a row, each able to be marked as selected,
 * and a filter button that can also show that filters are active. The setters record a change,
 * update what screen readers are told and ask for a repaint. resized() works out the rectangles
 * that painting then uses, and currentColour() turns the selection into a label colour and an icon
 * opacity for both kinds of button. Nothing here reacts to a click.
 */
#include "QlsMenu.h"

#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsMenuImageButton::QlsMenuImageButton (const juce::String& name, const juce::String& accessibleTitle, QlsColourScheme& s, const juce::String& svgText)
    : juce::Button (name),
      QlsImageComponentBase (s, svgText)
{
    setTitle (accessibleTitle);
    setTooltip (accessibleTitle);
    // Lets JUCE report the toggle state kept by setSelected() as checkable to screen readers.
    setToggleable (true);
}

void QlsMenuImageButton::setSelected (bool shouldBeSelected)
{
    if (selected != shouldBeSelected)
    {
        selected = shouldBeSelected;
        // The toggle state carries the selection to screen readers ("on" for the panel shown).
        setToggleState (selected, juce::dontSendNotification);
        repaint();
    }
}

void QlsMenuImageButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The icon is centred in the height left above 6 px at the bottom, then raised by 2. A button
    // of 70 × 70 gets its icon at x 22, y 17 and its label from y 50 to 64.
    iconRect = { std::floor ((w - 25.0f) / 2.0f), std::floor ((h - 6.0f - 25.0f) / 2.0f) - 2.0f, 25.0f, 25.0f };
    labelRect = { 0.0f, h - 20.0f, w, 14.0f };
    selectionLine = { 2.0f, 0.0f, w - 4.0f, 1.0f };
}

juce::Colour QlsMenuImageButton::currentColour (float& iconOpacity) const
{
    if (selected)
    {
        iconOpacity = 1.0f;
        return scheme[46];
    }

    // The faint entry is the design's; what is drawn is raised to read on every scheme's band:
    // the label at 4.5:1, the icon (the foreground at this opacity) at 3:1.
    iconOpacity = scheme.graphic (48).getFloatAlpha();
    return scheme.text (48);
}

void QlsMenuImageButton::paintButton (juce::Graphics& g, bool, bool)
{
    float opacity = 1.0f;
    const auto colour = currentColour (opacity);

    qls::drawIcon (g, getIcon(), iconRect, opacity);
    g.setColour (colour);
    g.setFont (qls::makeFont (qls::regular, 16.0f));
    g.drawText (getName(), labelRect, juce::Justification::centred, false);

    // Filled in the label's colour, which is still set on the graphics context.
    if (selected)
        g.fillRect (selectionLine);
}

//==============================================================================
QlsMenuFilterButton::QlsMenuFilterButton (const juce::String& name, const juce::String& accessibleTitle, QlsColourScheme& s, const juce::String& svgText)
    : QlsMenuImageButton (name, accessibleTitle, s, svgText),
      activeSource (parseSvg (svgText))
{
    // activeSource exists only from here on, so activeIcon is built now. Otherwise it would stay
    // null until the next scheme change and paintButton() would fall back to the ordinary icon.
    colourSchemeChanged();
}

void QlsMenuFilterButton::setFiltersActive (bool active)
{
    if (filtersActive != active)
    {
        filtersActive = active;
        setTitle (active ? "Filter (filters active)" : "Filter");
        repaint();
    }
}

void QlsMenuFilterButton::colourSchemeChanged()
{
    QlsMenuImageButton::colourSchemeChanged();
    // Recoloured from the untouched source, so one scheme's colour never carries over into the
    // next.
    if (activeSource != nullptr)
        activeIcon = recoloured (*activeSource, scheme[46]);
}

void QlsMenuFilterButton::paintButton (juce::Graphics& g, bool, bool)
{
    float opacity = 1.0f;
    const auto colour = currentColour (opacity);

    if (filtersActive && activeIcon != nullptr)
    {
        // Active filters show at full opacity even while the button is not selected; the label
        // still follows the selection.
        qls::drawIcon (g, activeIcon.get(), iconRect, 1.0f);
        g.setColour (scheme[47]);
        // On a button 70 wide the icon spans x 22 to 47, so the dot, from 41 to 48.2, sits on its
        // right edge.
        g.fillEllipse (41.0f, 15.0f, 7.2f, 7.2f);
    }
    else
    {
        qls::drawIcon (g, getIcon(), iconRect, opacity);
    }

    g.setColour (colour);
    g.setFont (qls::makeFont (selected ? qls::bold : qls::regular, 16.0f));
    g.drawText (getName(), labelRect, juce::Justification::centred, false);

    if (selected)
        g.fillRect (selectionLine);
}

//==============================================================================
QlsMenu::QlsMenu (QlsColourScheme& s)
    : startButton ("Start", "Record and match", s, qls::assets::text ("menu-start.svg")),
      matchesButton ("Matches", "Matches", s, qls::assets::text ("menu-matches.svg")),
      favouritesButton ("Favourites", "Favourites", s, qls::assets::text ("menu-favourites.svg")),
      filterButton ("Filter", "Filter", s, qls::assets::text ("menu-filter.svg")),
      scheme (s)
{
    setName ("Qls Menu");
    for (auto* b : buttonsInOrder())
        addAndMakeVisible (b);

    // A group for screen readers, not an island for the keyboard: Tab runs on from the panel
    // into the menu and from its last button back round.
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setTitle ("Menu");
}

void QlsMenu::paint (juce::Graphics& g)
{
    g.setColour (scheme[44]);
    g.fillAll();
    g.setColour (scheme[45]);
    // Children paint after their parent, so a selected button's line covers this edge.
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), 1));
}

void QlsMenu::resized()
{
    constexpr float startX = 25.0f, buttonWidth = 70.0f, gap = 28.0f;
    constexpr float rowWidth = 4.0f * buttonWidth + 3.0f * gap; // 364

    // Narrower than the row and its margins: buttons and gaps shrink together.
    const auto available = (float) getWidth() - 2.0f * startX;
    // A menu 414 wide leaves exactly 364, so nothing shrinks. At 232 wide 182 is left and the
    // factor is 0.5: buttons 35 wide at x 25, 74, 123 and 172. At 50 or less the buttons have no
    // width.
    const auto shrink = available < rowWidth ? juce::jmax (0.0f, available) / rowWidth : 1.0f;
    const auto h = juce::jmax (0, getHeight() - 10);

    auto x = startX;
    for (auto* b : buttonsInOrder())
    {
        // Only the bounds are rounded; x keeps its fraction, so rounding errors do not add up
        // along the row.
        b->setBounds (juce::roundToInt (x), 0, juce::roundToInt (buttonWidth * shrink), h);
        x += (buttonWidth + gap) * shrink;
    }
}
