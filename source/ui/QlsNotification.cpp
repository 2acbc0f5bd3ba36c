/*
 * Shows one notice as a banner and lets the user open its web address or close it. The constructor
 * decides from the notice which buttons are visible, and resized() and paint() lay out and draw
 * the message to suit. Closing goes through the onClose callback, called by DISMISS or, when that
 * button is hidden, by a click on the banner itself. Opening the address leaves the banner up.
 */
#include "QlsNotification.h"

#include "core/QlsBrowser.h"
#include "matching/QlsInstance.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/widgets/QlsWidgetDrawing.h"

NotificationButton::NotificationButton (QlsColourScheme& s, const juce::String& t, bool action)
    : juce::Button (t + " btn"),
      scheme (s),
      isAction (action),
      text (t)
{
    setTitle (t);
}

void NotificationButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto fill = scheme[isAction ? 76 : 77];
    // Hovering multiplies the fill's alpha by 1.2 rather than using another scheme entry.
    g.setColour (highlighted ? qls::scaledAlpha (fill, 1.2f) : fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);

    g.setColour (scheme[81]);
    g.setFont (qls::makeFont (qls::regular, 16.0f));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
QlsNotification::QlsNotification (QlsInstance& c, QlsColourScheme& s, const qls::NotificationData& n, std::function<void()> close)
    : context (c),
      scheme (s),
      icon (s, qls::assets::text ("notification-error.svg")),
      notice (n),
      onClose (std::move (close)),
      actionButton (s, n.actionText, true),
      dismissButton (s, "DISMISS", false)
{
    setName ("Qls Notification Header");
    setTitle ("Notice");
    setDescription (notice.message);

    const auto hasAction = notice.actionText.isNotEmpty();
    // An action always brings DISMISS with it, and a notice of kind 0 has DISMISS even without an
    // action. Any other notice without an action has no button.
    const auto hasDismiss = hasAction || notice.kind == 0;
    anyButtonVisible = hasAction || hasDismiss;

    addChildComponent (actionButton);
    addChildComponent (dismissButton);
    actionButton.setVisible (hasAction);
    dismissButton.setVisible (hasDismiss);

    actionButton.onClick = [this]
    { openAction(); };
    dismissButton.onClick = [this]
    {
        // Calling an empty std::function would throw, so a banner made without a callback ignores
        // the click.
        if (onClose)
            onClose();
    };
}

QlsNotification::~QlsNotification() = default;

juce::String QlsNotification::resolveActionUrl (const QuilloraApi& api, const juce::String& actionUrl)
{
    const auto u = actionUrl.trim();

    if (u.startsWithIgnoreCase ("http://") || u.startsWithIgnoreCase ("https://"))
        return u;

    // A scheme is letters, digits, "+", "-" or "." before the first ":", starting with a letter.
    // Anything with one of its own (file:, javascript:, an app's scheme) is not ours to open.
    const auto colon = u.indexOfChar (':');
    // A colon at index 0 has no scheme before it, and -1 means there is none. "file:/x" gives
    // "file" and is refused, while "sounds/a:b" gives "sounds/a", whose slash rules out a scheme,
    // so it is taken as a page path.
    if (colon > 0)
    {
        const auto scheme = u.substring (0, colon);
        if (juce::CharacterFunctions::isLetter (scheme[0]) && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
            return {};
    }

    return api.webPageUrl (u);
}

void QlsNotification::openAction()
{
    const auto url = resolveActionUrl (context.api(), notice.actionUrl);

    // An empty result is how resolveActionUrl() reports a refusal.
    if (url.isEmpty())
    {
        juce::Logger::writeToLog ("Notification actionUrl refused, not a web address: " + notice.actionUrl);
        return;
    }

    if (! qls::openInBrowser (url))
        juce::Logger::writeToLog ("Could not open Notification actionUrl: " + url);
}

void QlsNotification::resized()
{
    icon.colourSchemeChanged();

    const auto w = getWidth(), h = getHeight();
    const auto c = juce::jmin (w, 70);
    iconRect = { 25.0f, 25.0f, (float) juce::jmax (c - 50, 0), (float) juce::jmax (h - 50, 0) };
    // At 414 wide the icon column takes 70 and the text runs from x 75 for 334 px, leaving 5 px at
    // the right.
    const auto textWidth = w - c < 11 ? 0 : juce::jmax (w - c - 10, 0);

    // Without buttons the message gets the whole height less 5 px above and below; the hidden
    // buttons need no bounds.
    if (! anyButtonVisible)
    {
        textRect = { c + 5, 5, textWidth, juce::jmax (h - 10, 0) };
        return;
    }

    // At a height of 70 this is 7: the text takes y 12 to 27 and the buttons y 42 to 70. Below 17
    // it shrinks with the height, so the text height never goes negative.
    const auto a = juce::jmin (h - 10, 7);
    textRect = { c + 5, a + 5, textWidth, juce::jmin (h - 10 - a, 15) };

    const auto rowY = a + 35;
    const auto rowH = juce::jmax (0, h - rowY);
    const auto font = qls::makeFont (qls::bold, 14.0f);
    const auto widthOf = [&font] (const juce::String& t)
    { return (int) std::ceil (font.getStringWidthFloat (t)) + 10; };

    auto x = c + 5;
    const auto right = w;
    if (notice.actionText.isNotEmpty())
    {
        // Cut off at the banner's right edge. The inner jmax keeps the upper limit from dropping
        // below 0, as it would for DISMISS once a long action has used up the row.
        const auto bw = juce::jlimit (0, juce::jmax (0, right - x), widthOf (notice.actionText));
        actionButton.setBounds (x, rowY, bw, rowH);
        x += bw + 10;
    }

    // No visibility test is needed: whenever any button is visible, DISMISS is.
    const auto dw = juce::jlimit (0, juce::jmax (0, right - x), widthOf ("DISMISS"));
    dismissButton.setBounds (x, rowY, dw, rowH);
}

void QlsNotification::paint (juce::Graphics& g)
{
    g.fillAll (scheme[79]);

    if (notice.kind == 0)
    {
        g.setColour (scheme[78]);
        g.fillEllipse (iconRect);
    }

    qls::drawIcon (g, icon.getIcon(), iconRect, 1.0f);

    g.setColour (scheme[81]);
    g.setFont (qls::makeFont (qls::bold, 16.0f));
    // Beside buttons the text box is at most 15 px high, so one line; otherwise up to three. A
    // minimum scale of 1.0 keeps the letters from being squeezed.
    g.drawFittedText (notice.message, textRect, juce::Justification::centredLeft, anyButtonVisible ? 1 : 3, 1.0f);
}

void QlsNotification::mouseDown (const juce::MouseEvent&)
{
    if (! dismissButton.isVisible() && onClose)
        onClose();
}
