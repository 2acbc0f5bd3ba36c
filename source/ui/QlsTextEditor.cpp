/*
 * Wraps a juce::TextEditor in a rounded field with an optional icon, and draws the login button.
 * The inner editor paints no background or outline, so the field drawn by paint() shows through.
 * The constructor and resized() both end in colourSchemeChanged(), which sets every colour again,
 * drops a tint and keeps the missing words. A tint therefore has to be applied after layout.
 */
#include "QlsTextEditor.h"

#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsTextEditor::QlsTextEditor (QlsColourScheme& s, const juce::String& svgText, const juce::String& placeholderText)
    : QlsImageComponentBase (s, svgText),
      placeholder (placeholderText)
{
    setName (placeholderText);
    editor.setName (placeholderText);
    editor.setTitle (placeholderText);
    editor.setFont (qls::makeFont (qls::regular, 16.0f));
    // With no indents, the bounds set in resized() alone decide where the text starts.
    editor.setIndents (0, 0);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setSelectAllWhenFocused (false);
    addAndMakeVisible (editor);
    colourSchemeChanged();
}

void QlsTextEditor::tintIcon (juce::Colour colour)
{
    if (auto* icon = getIcon())
    {
        // Tints a copy of the base's icon, where entry 12 is still there to be replaced. Starting
        // from the last tinted copy would find nothing to recolour.
        tinted = icon->createCopy();
        tinted->replaceColour (scheme[12], colour);
        iconColour = colour;
        repaint();
    }
}

void QlsTextEditor::setMissing (const juce::String& words)
{
    // Kept so that colourSchemeChanged() can show the words again in the new scheme's colour.
    missing = words;
    editor.setDescription (words);
    if (missing.isNotEmpty())
        editor.setTextToShowWhenEmpty (missing, scheme.textOver (82, 36));
    else
        editor.setTextToShowWhenEmpty (placeholder, scheme[38]);
    // setTextToShowWhenEmpty() only stores the words and colour, so the editor must be told to
    // redraw.
    editor.repaint();
}

void QlsTextEditor::colourSchemeChanged()
{
    QlsImageComponentBase::colourSchemeChanged();
    // The tinted copy was made from the previous icon and would hide the new one in paint().
    tinted.reset();
    iconColour = scheme[12];
    editor.setColour (juce::TextEditor::textColourId, scheme[32]);
    editor.setColour (juce::TextEditor::highlightColourId, scheme[14].withAlpha ((juce::uint8) 0x66));
    editor.setColour (juce::CaretComponent::caretColourId, scheme[32]);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    if (missing.isNotEmpty())
        editor.setTextToShowWhenEmpty (missing, scheme.textOver (82, 36));
    else
        editor.setTextToShowWhenEmpty (placeholder, scheme[38]);
    // Text already typed keeps the colour it was entered with; textColourId reaches new text only.
    editor.applyColourToAllText (scheme[32]);
    repaint();
}

void QlsTextEditor::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto v = juce::jmax (h - 16.0f, 0.0f);

    if (getIcon() != nullptr)
    {
        // At 300 wide this is 260: 15 for the icon, 17 for the gap and 228 for the editor, from x
        // 52 to 280. When space runs out the editor gives way first, then the gap, then the icon,
        // and no width goes negative.
        const auto e = juce::jmax (w - 40.0f, 0.0f);
        const auto i = juce::jmin (e, 15.0f);
        const auto gap = juce::jmin (e - i, 17.0f);
        iconRect = { 20.0f, 8.0f, i, v };
        editor.setBounds (juce::Rectangle<float> (20.0f + i + gap, 8.0f, e - i - gap, v).toNearestInt());
    }
    else
    {
        editor.setBounds (juce::Rectangle<float> (25.0f, 8.0f, juce::jmax (w - 50.0f, 0.0f), v).toNearestInt());
    }

    colourSchemeChanged();
}

void QlsTextEditor::paint (juce::Graphics& g)
{
    g.setColour (scheme[36]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 20.0f);

    if (auto* icon = tinted != nullptr ? tinted.get() : getIcon())
    {
        // Artwork smaller than the rectangle is centred at its own size, never enlarged.
        icon->drawWithin (g, iconRect, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
}

//==============================================================================
QlsLoginButton::QlsLoginButton (QlsColourScheme& s, const juce::String& t)
    : juce::Button ("QlsLoginButton"),
      QlsImageComponentBase (s, {}),
      text (t)
{
    // Without a title, screen readers would read out the component name, which JUCE also uses as
    // the button text.
    setTitle ("Log in");
}

void QlsLoginButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto enabled = isEnabled();
    g.setColour (scheme[enabled ? 2 : 4]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 20.0f);

    g.setColour (scheme[enabled ? 1 : 3]);
    g.setFont (qls::makeFont (qls::bold, 24.0f));
    // The text gets one line, 10 px clear of the top and bottom; drawFittedText() may narrow the
    // letters to fit.
    g.drawFittedText (text, juce::Rectangle<int> (0, 10, getWidth(), juce::jmax (getHeight() - 20, 0)), juce::Justification::centred, 1);
}
