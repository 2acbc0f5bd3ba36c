#include "TransposePopupMenu.h"

#include "service/QlsMatch.h"
#include "service/QlsMatchData.h"
#include "ui/QlsMainUI.h"
#include "ui/look/QlsContrast.h"
#include "ui/look/QlsFonts.h"
#include "ui/results/ResultRowComponent.h"

namespace
{
    /** The shifts on offer, in the order they are made; there is no 0 (that is the switch). */
    constexpr int choices[] = { 6, 5, 4, 3, 2, 1, -1, -2, -3, -4, -5 };

    constexpr int margin = 16;
    constexpr int columnWidth = 64;
    constexpr int rowHeight = 32;
    constexpr int rowGap = 8;
    // Six rows because the positive column holds +1 to +6; the negative one fills only five.
    constexpr int gridRows = 6;

    /** The grid cell of a shift: +1 … +5 down the left column and +6 below them, -1 … -5 down
        the right column. */
    juce::Point<int> cellOf (int semitones)
    {
        // +1 gives row 0 and +6 row 5, while -1 also gives row 0 and -5 row 4, so equal shifts up
        // and down sit side by side.
        if (semitones > 0)
            return { 0, semitones - 1 };
        return { 1, -semitones - 1 };
    }
}

//==============================================================================
TransposeOption::TransposeOption (QlsColourScheme& s, int n, const juce::String& shift, const juce::String& key, bool isSelected)
    : juce::Button ("transpose" + signedText (n)),
      scheme (s),
      shiftText (shift),
      keyText (key),
      semitones (n),
      selected (isSelected)
{
    // "Transpose +2 semitones to D / Bm", and whether it is the shift in use.
    setTitle ("Transpose " + signedText (n) + (std::abs (n) == 1 ? " semitone" : " semitones") + (key.isNotEmpty() ? " to " + key : juce::String()));
    setToggleable (true);
    setToggleState (isSelected, juce::dontSendNotification);
}

juce::String TransposeOption::signedText (int n)
{
    return n > 0 ? "+" + juce::String (n) : "-" + juce::String (-n);
}

void TransposeOption::resized()
{
    const auto half = (getHeight() - 4) / 2;
    shiftArea = { 2, 2, getWidth() - 4, half };
    keyArea = { 2, 2 + half, getWidth() - 4, half };
}

void TransposeOption::paintButton (juce::Graphics& g, bool, bool)
{
    if (selected)
    {
        g.setColour (scheme[90]);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
        g.setColour (scheme[91]);
    }
    else
    {
        g.setColour (scheme[93]);
    }

    g.setFont (qls::makeFont (qls::regular, 18.0f));
    g.drawText (shiftText, shiftArea, juce::Justification::centred, false);
    g.drawText (keyText, keyArea, juce::Justification::centred, false);
}

//==============================================================================
TransposeOnOffButton::TransposeOnOffButton (QlsColourScheme& s)
    : juce::Button ("TransposeOnOffButton"),
      scheme (s)
{
    setTitle ("Transpose");
    setClickingTogglesState (false);
    setToggleable (true); // heard as "Transpose, on" or "off"
}

void TransposeOnOffButton::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // At 32 by 16 the knob is 12 square, at x = 2 when off and x = 18 when on. The text runs from
    // 5 to 18, ending where the on knob begins. The clamps keep the sizes from going negative in a
    // tiny button.
    const auto knobHeight = juce::jmax (0.0f, h - 4.0f);
    const auto knobWidth = juce::jmin (12.0f, knobHeight);

    knobOff = { 2.0f, 2.0f, knobWidth, knobHeight };
    knobOn = { w - 2.0f - knobWidth, 2.0f, knobWidth, knobHeight };
    textArea = { 5.0f, 0.0f, juce::jmax (0.0f, w - knobWidth - 7.0f), h };
}

void TransposeOnOffButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto on = getToggleState();

    const auto track = qls::contrast::over (scheme[on ? 86 : 88], scheme[83]);
    g.setColour (track);
    g.fillRoundedRectangle (bounds, bounds.getHeight() / 2.0f);

    // The knob and "ON" in the foreground where it reads on the accent, else in the colour that
    // does; off, the track gets an edge so that the switch still shows as one.
    const auto mark = on ? scheme.textOn (scheme[87], track) : scheme[89];
    if (! on)
    {
        g.setColour (mark);
        g.drawRoundedRectangle (bounds.reduced (0.5f), bounds.getHeight() / 2.0f - 0.5f, 1.0f);
    }
    g.setColour (mark);
    g.fillEllipse (on ? knobOn : knobOff);

    if (on)
    {
        g.setFont (qls::makeFont (qls::regular, 9.0f));
        g.drawText ("ON", textArea, juce::Justification::centredLeft, false);
    }
}

//==============================================================================
TransposePopupMenu::TransposePopupMenu (QlsColourScheme& s, ResultRowComponent& r, const QlsMatch& match)
    : scheme (s),
      row (r),
      initialShift ((int) match.initialShift),
      currentShift ((int) match.currentShift),
      transposeOn (currentShift != 0),
      onOff (s)
{
    setName ("TransposePopupMenu");
    setTitle ("Transpose");
    setSize (popupWidth, popupHeight);

    // An island for the keyboard while it is open: Tab cycles through its switch and choices,
    // and keys reach it rather than the row underneath.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);

    onOff.setToggleState (transposeOn, juce::dontSendNotification);
    addAndMakeVisible (onOff);
    onOff.addListener (this);

    QlsMatchData parsed;
    auto keyText = match.key;
    QlsMatchData::parseKeyName (parsed, keyText);

    for (const auto n : choices)
    {
        auto shiftText = TransposeOption::signedText (n);

        if (n == initialShift && match.shiftValid)
            shiftText << " (" << match.shiftSource << ")";

        auto option = std::make_unique<TransposeOption> (scheme, n, shiftText, ResultRowComponent::transposedKeyName (parsed.key, parsed.minor, n), n == currentShift);
        addChildComponent (*option);
        option->setVisible (transposeOn);
        option->addListener (this);
        options.push_back (std::move (option));
    }
}

TransposePopupMenu::~TransposePopupMenu()
{
    onOff.removeListener (this);

    for (auto& option : options)
        option->removeListener (this);
}

//==============================================================================
void TransposePopupMenu::show (juce::Component& anchor)
{
    auto* mainUi = row.findParentComponentOfClass<QlsMainUI>();

    if (mainUi == nullptr)
        return;

    setVisible (true);
    mainUi->addChildComponent (this);
    anchorComponent = &anchor;
    place();
    toFront (false);

    // The row may be gone (its list rebuilt) by the time the modal state ends, and it may have
    // replaced this pop-up with a newer one: only this pop-up, on its own row, is deleted.
    enterModalState (true, juce::ModalCallbackFunction::create ([owner = juce::WeakReference<ResultRowComponent> (&row), self = juce::Component::SafePointer<TransposePopupMenu> (this)] (int)
                               {
                                    auto* r = owner.get();
                                    if (r != nullptr && self != nullptr && r->getTransposePopup() == self.getComponent())
                                        r->deletePopup(); }),
        false);

    // Focus moves into the pop-up, so that its keys work at once and a screen reader follows.
    if (isShowing())
    {
        if (auto* first = createKeyboardFocusTraverser()->getDefaultComponent (this))
            first->grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }
}

void TransposePopupMenu::place()
{
    auto* mainUi = getParentComponent();
    if (mainUi == nullptr || anchorComponent == nullptr)
        return;

    // Beside the triangle and just below its line (above it when what shows would not fit
    // below), so that the row's tempo, key and transposition stay in sight.
    const auto anchorBox = mainUi->getLocalArea (anchorComponent.getComponent(), anchorComponent->getLocalBounds());
    const auto x = anchorBox.getCentreX() + 6;
    const auto shown = transposeOn ? popupHeight : compactHeight;
    flipped = x < 0 || x >= mainUi->getWidth() || anchorBox.getBottom() + anchorGap + shown >= mainUi->getHeight();
    const auto y = flipped ? anchorBox.getY() - anchorGap - popupHeight : anchorBox.getBottom() + anchorGap;

    setBounds (x, y, popupWidth, popupHeight);
    resized();         // the size may be unchanged while `flipped` is not
    mainUi->repaint(); // the main window draws the pop-up's shadow around it
}

void TransposePopupMenu::close()
{
    // Taking a modal component off the screen ends its modal state only while it has a window;
    // the state is ended here as well, so the row hears of it in every case.
    if (auto* parent = getParentComponent())
    {
        parent->removeChildComponent (this);
        parent->repaint(); // and its shadow
    }

    if (isCurrentlyModal (false))
        exitModalState (0);
}

void TransposePopupMenu::inputAttemptWhenModal()
{
    close();
}

bool TransposePopupMenu::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return false;
}

void TransposePopupMenu::mouseDown (const juce::MouseEvent& e)
{
    // While the switch is off the component keeps its full size but paints only the compact box. A
    // click in the unpainted rest still lands on this component, so inputAttemptWhenModal() is not
    // called and the click has to be treated as an outside one here.
    if (! transposeOn && ! compactBox.contains (e.getPosition()))
        close();
}

//==============================================================================
void TransposePopupMenu::buttonClicked (juce::Button* button)
{
    if (button == &onOff)
    {
        switchClicked();
        return;
    }

    if (auto* option = dynamic_cast<TransposeOption*> (button))
    {
        row.applyTransposition (false, (double) option->getSemitones());
        close();
    }
}

void TransposePopupMenu::switchClicked()
{
    row.applyTransposition (initialShift == 0, 0.0);

    if (onOff.getToggleState())
    {
        onOff.setToggleState (false, juce::dontSendNotification);
        transposeOn = false;
        close();
        return;
    }

    transposeOn = true;

    for (auto& option : options)
        option->setVisible (true);

    onOff.setToggleState (true, juce::dontSendNotification);
    place(); // the choices may not fit where the compact box did
    repaint();
}

//==============================================================================
void TransposePopupMenu::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto inner = w - 2 * margin;
    const auto headerY = flipped ? h - margin - 16 : margin;
    const auto separatorY = flipped ? headerY - 12 - 1 : headerY + 16 + 12;
    const auto gridHeight = gridRows * rowHeight + (gridRows - 1) * rowGap;
    // At 304 high the grid takes 6 * 32 + 5 * 8 = 232 pixels. Upright, the header starts at 16,
    // the separator at 44 and the grid at 49, ending at 281. Flipped, they start at 272, 259 and
    // 23; the rows keep their order from top to bottom.
    const auto gridTop = flipped ? separatorY - 4 - gridHeight : separatorY + 1 + 4;

    compactBox = flipped ? juce::Rectangle<int> (0, juce::jmax (0, h - compactHeight), w, juce::jmin (h, compactHeight))
                         : juce::Rectangle<int> (0, 0, w, juce::jmin (h, compactHeight));
    headerArea = { margin, headerY, inner / 2, 16 };
    onOff.setBounds (w - margin - 32, headerY, 32, 16);
    separator = { margin, separatorY, inner, 1 };

    for (auto& option : options)
    {
        const auto cell = cellOf (option->getSemitones());
        const auto x = cell.x == 0 ? margin : w - margin - columnWidth;
        option->setBounds (x, gridTop + cell.y * (rowHeight + rowGap), columnWidth, rowHeight);
    }
}

juce::Rectangle<int> TransposePopupMenu::getBox() const noexcept
{
    return transposeOn ? getLocalBounds() : compactBox;
}

void TransposePopupMenu::paint (juce::Graphics& g)
{
    const auto box = getBox().toFloat();
    g.setColour (scheme[83]);
    g.fillRoundedRectangle (box, 8.0f);

    if (transposeOn)
    {
        g.setColour (scheme[85]);
        g.fillRect (separator);
    }

    // An edge that sets the pop-up off the row under it (its shadow is the main window's).
    g.setColour (scheme.graphic (3));
    g.drawRoundedRectangle (box.reduced (0.5f), 7.5f, 1.0f);

    g.setColour (scheme[84]);
    g.setFont (qls::makeFont (qls::bold, 15.0f));
    g.drawText ("TRANSPOSE", headerArea, juce::Justification::centredLeft, false);
}
