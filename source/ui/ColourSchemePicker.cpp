/*
 * Draws and runs a panel that edits three scheme colours as hexadecimal text and switches between
 * four server environments. The constructor fills the fields from the settings; a first press of
 * the wide button animates the window to the typed colours, and a second writes the text to the
 * settings and leaves. Typing in between puts the button back to its first state, so only
 * previewed text is stored. The back arrow animates to the stored colours again. A switch button
 * logs the user out before the environment changes, then shows the login panel.
 */
#include "ColourSchemePicker.h"

#include "account/QlsUserControl.h"
#include "matching/QlsInstance.h"
#include "matching/QlsMatcher.h"
#include "service/QuilloraApi.h"
#include "ui/look/QlsColourSchemeManager.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

namespace
{
    // These names, the labels below, storedArgb, the fields and the label rectangles share one
    // index: 0 and 1 are the backgrounds, 2 is the accent. Change the order in all of them
    // together, or a colour is stored under another's key.
    constexpr const char* colourKeys[] = { "colourBg1", "colourBg2", "colourAccent" };
    constexpr const char* colourLabels[] = { "Background Colour 1", "Background Colour 2", "Accent Colour:" };
}

const juce::String ColourSchemePicker::devAddressRefusedMessage = "The development server was not chosen: its address in the settings must use https unless it is on this computer.";

//==============================================================================
SchemeApplyButton::SchemeApplyButton (QlsColourScheme& s)
    : juce::Button ("btn-filter-apply"),
      scheme (s)
{
    setTitle ("Preview");
}

void SchemeApplyButton::setPreviewState (int newState)
{
    // Each keystroke in a field ends up here, so an unchanged state returns before any repaint.
    if (previewState == newState)
        return;
    previewState = newState;
    // The title is what a screen reader announces, so it has to follow the text that paintButton
    // draws from the same state.
    setTitle (previewState == 0 ? "Preview" : "Apply Colours");
    repaint();
}

void SchemeApplyButton::resized()
{
    // The pill depends only on the size, so it is built here and reused by each paint.
    outline = qls::pillPath ((float) getWidth(), (float) getHeight());
}

void SchemeApplyButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (highlighted ? qls::scaledAlpha (scheme[8], 1.3f) : scheme[8]);
    g.fillPath (outline);
    g.setColour (scheme[9]);
    g.setFont (qls::makeFont (qls::bold, 20.0f));
    g.drawText (previewState == 0 ? "Preview" : "Apply Colours", getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
ColourSchemePicker::ColourSchemePicker (QlsInstance& c, QlsColourScheme& s, QlsColourSchemeManager& m)
    : qls::View (c, s),
      manager (m),
      stored (readSchemeColours (c.settings())),
      applyButton (s),
      backButton (s),
      switches { { { QlsSettings::Environment::development, "dev", nullptr },
          { QlsSettings::Environment::staging, "staging", nullptr },
          { QlsSettings::Environment::beta, "beta", nullptr },
          { QlsSettings::Environment::production, "prod", nullptr } } }
{
    setName ("ColourSchemePicker");
    setTitle ("Colour scheme");

    const juce::uint32 storedArgb[] = { stored.bg1, stored.bg2, stored.accent };
    for (size_t i = 0; i < fields.size(); ++i)
    {
        auto& field = fields[i];
        field.setName (colourKeys[i]);
        field.setTitle (colourLabels[i]);
        // Eight hexadecimal digits hold one ARGB value, such as ff102030 for an opaque colour; a
        // leading # cannot be typed.
        field.setInputRestrictions (8, "0123456789aAbBcCdDeEfF");
        // In the panel's own face and level with its label, rather than at the top of a tall
        // field.
        field.setFont (qls::makeFont (qls::regular, 18.0f));
        field.setJustification (juce::Justification::centredLeft);
        // False keeps the editor from announcing this text as an edit.
        field.setText (juce::Colour (storedArgb[i]).toString(), false);
        field.addListener (this);
        addAndMakeVisible (field);
    }

    addAndMakeVisible (backButton);
    addAndMakeVisible (applyButton);
    backButton.addListener (this);
    applyButton.addListener (this);

    for (auto& sw : switches)
    {
        // The initialiser list leaves each button null. They are made here, before updateSwitches
        // and resized, which use them unchecked.
        sw.button = std::make_unique<QlsTextBubbleButton> (switchText (sw.environment), scheme);
        sw.button->addListener (this);
        addAndMakeVisible (*sw.button);
    }
    updateSwitches();

    scheme.addListener (this);
    // The listener hears later changes only, so this call gives the fields their first colours.
    colourSchemeChanged();
}

ColourSchemePicker::~ColourSchemePicker()
{
    // The scheme is held by reference and is not this panel's own, so it must not keep a pointer
    // to a destroyed listener.
    scheme.removeListener (this);
    for (auto& field : fields)
        field.removeListener (this);
    backButton.removeListener (this);
    applyButton.removeListener (this);
    for (auto& sw : switches)
        sw.button->removeListener (this);
}

juce::String ColourSchemePicker::switchText (QlsSettings::Environment environment)
{
    switch (environment)
    {
        case QlsSettings::Environment::development:
            return "Switch to Development server";
        case QlsSettings::Environment::staging:
            return "Switch to Staging server";
        case QlsSettings::Environment::beta:
            return "Switch to Beta on Prod server";
        case QlsSettings::Environment::production:
            // Production leaves the switch and shares the final return, so the function gives a
            // text on every path.
            break;
    }
    return "Switch to Production server";
}

//==============================================================================
void ColourSchemePicker::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto x0 = (w - 197) / 2;

    backButton.setBounds (28, 27, 29, 28);
    applyButton.setBounds (x0, h - 61, 197, 42);

    // Accent lowest, just above the band; each row 80 high with 20 between.
    for (size_t i = 0; i < fields.size(); ++i)
    {
        // In a panel 600 high the rows start at 240, 340 and 440. The last ends at 520, above the
        // apply button at 539.
        const auto y = h - 360 + 100 * (int) i;
        labelRects[i] = juce::Rectangle<int> (0, y, 200, 80).toFloat();
        fields[i].setBounds (220, y + 10, juce::jmax (0, w - 230), 60);
    }

    // The switches stack upwards from 30 pixels above the first colour row, in slots of 50, and
    // get whatever is left when the panel is short.
    auto slotBottom = h - 360 - 30;
    for (auto& sw : switches)
    {
        // No slot reaches above y = 77. In a panel 600 high the first slot ends at 210: two
        // switches get 50 each, the third the 33 left down to 77, and the fourth no height at all.
        // All four have full slots from a height of 667.
        const auto slotHeight = juce::jlimit (0, 50, slotBottom - 77);
        const auto slotTop = slotBottom - slotHeight;
        const auto buttonHeight = juce::jmin (30, slotHeight);
        sw.button->setBounds (x0, slotTop + (slotHeight - buttonHeight) / 2, 197, buttonHeight);
        slotBottom = slotTop;
    }
}

void ColourSchemePicker::paint (juce::Graphics& g)
{
    g.setColour (scheme[32]);
    g.setFont (qls::makeFont (qls::regular, 18.0f));
    for (size_t i = 0; i < labelRects.size(); ++i)
        g.drawText (colourLabels[i], labelRects[i], juce::Justification::centredRight, true);
}

void ColourSchemePicker::colourSchemeChanged()
{
    // The fields show their text in the scheme's foreground: JUCE's own white would vanish on a
    // light background.
    for (auto& field : fields)
    {
        field.setColour (juce::TextEditor::textColourId, scheme[32]);
        field.setColour (juce::CaretComponent::caretColourId, scheme[32]);
        // In a JUCE editor the text colour set above applies to text added from then on; what is
        // already there has to be recoloured separately.
        field.applyColourToAllText (scheme[32]);
    }
}

//==============================================================================
SchemeColours ColourSchemePicker::fieldColours() const
{
    return { parseColour (fields[0].getText()), parseColour (fields[1].getText()), parseColour (fields[2].getText()) };
}

void ColourSchemePicker::textEditorTextChanged (juce::TextEditor&)
{
    // Any edit makes the next press a preview again, so colours cannot be stored before they have
    // been shown.
    applyButton.setPreviewState (0);
}

void ColourSchemePicker::buttonClicked (juce::Button* button)
{
    if (button == &applyButton)
    {
        if (applyButton.getPreviewState() == 0)
        {
            // Nothing is written to the settings yet, which is what lets the back arrow undo a
            // preview.
            manager.animateTo (fieldColours());
            applyButton.setPreviewState (1);
            return;
        }

        // The settings tell the main window, which animates to what is stored.
        auto& settings = context.settings();
        // The text is stored as typed, not as the parsed colour.
        for (size_t i = 0; i < fields.size(); ++i)
            settings.setValue (colourKeys[i], fields[i].getText());
        leave();
        return;
    }

    if (button == &backButton)
    {
        // Reads the settings afresh and animates to them, which takes back a preview that was
        // never applied.
        manager.animateTo (readSchemeColours (context.settings()));
        leave();
        return;
    }

    for (const auto& sw : switches)
        if (button == sw.button.get())
            switchTo (sw);
}

void ColourSchemePicker::leave()
{
    // The panel can be opened with nobody logged in, so the way out depends on the login state.
    context.uiAccess().setPanelMode (context.userControl().isLoggedIn() ? qls::PanelMode::recording : qls::PanelMode::login);
}

// Moves to another environment in a fixed order: check the address, end the session, clear what
// the user left behind, store the choice, show the login.
void ColourSchemePicker::switchTo (const Switch& sw)
{
    auto& settings = context.settings();

    // Plain http would carry the user's next login in the clear to another machine.
    if (sw.environment == QlsSettings::Environment::development)
    {
        const auto apiBase = settings.getValue ("devApiBase", QuilloraApi::defaultDevApiBase);
        const auto webBase = settings.getValue ("devWebBase", QuilloraApi::defaultDevWebBase);
        // Both addresses must pass, and the check comes before any change: a refusal leaves the
        // user logged in and the environment as it was.
        if (! QuilloraApi::isAcceptableDevBase (apiBase) || ! QuilloraApi::isAcceptableDevBase (webBase))
        {
            juce::Logger::writeToLog ("Server switch refused: the development address must be https or on this machine");
            context.uiAccess().queueNotification ({ devAddressRefusedMessage, 1, {}, {} });
            return;
        }
    }

    // The session ends while the old server is still the one in use: nothing of this user's may
    // reach the new one.
    context.userControl().logoutUser();
    // A failure message or filter choice from the old session would otherwise still be there for
    // whoever logs in next.
    context.matcher().dismissFailure();
    context.filterHolder().resetChoices();

    settings.setValue ("platformOverride", sw.storedText);
    settings.setEnvironment (sw.environment);
    // Must follow setEnvironment, since it reads the current environment back from the settings.
    updateSwitches();

    context.uiAccess().setPanelMode (qls::PanelMode::login);
}

void ColourSchemePicker::updateSwitches()
{
    const auto current = context.settings().getEnvironment();
    // The environment in use has its switch disabled, so a press cannot log the user out just to
    // return to the same server.
    for (auto& sw : switches)
        sw.button->setEnabled (sw.environment != current);
}
