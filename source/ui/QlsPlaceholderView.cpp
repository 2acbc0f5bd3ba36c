/*
 * Draws a panel that consists of its own title and answers the chrome questions of qls::View from
 * the panel mode given at construction. That mode stays the same for the object's life, so its
 * header style and user button do not change. The menu answer can change for settings, because it
 * asks for the login state on each call.
 */
#include "QlsPlaceholderView.h"

#include "core/QlsContext.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsFonts.h"

QlsPlaceholderView::QlsPlaceholderView (QlsContext& c, QlsColourScheme& s, qls::PanelMode m)
    : qls::View (c, s),
      mode (m)
{
    // The component's title is also what paint draws, so the text on the panel and the accessible
    // title cannot differ.
    setName (titleFor (m));
    setTitle (titleFor (m));
}

int QlsPlaceholderView::getHeaderStyle() const
{
    return (mode == qls::PanelMode::filter || mode == qls::PanelMode::settings) ? 0 : 1;
}

bool QlsPlaceholderView::showsMenu() const
{
    // There is no default label, so a compiler with switch warnings can point out a mode that is
    // not listed. Such a value would reach the last return and hide the menu.
    switch (mode)
    {
        case qls::PanelMode::recording:
        case qls::PanelMode::matchIssue:
        case qls::PanelMode::matches:
        case qls::PanelMode::favourites:
        case qls::PanelMode::dragOutHistory:
            return true;
        case qls::PanelMode::settings:
            return context.userControl().isLoggedIn();
        case qls::PanelMode::blank:
        case qls::PanelMode::filter:
        case qls::PanelMode::colourScheme:
        case qls::PanelMode::login:
            return false;
    }
    return false;
}

bool QlsPlaceholderView::showsUserButton() const
{
    return ! (mode == qls::PanelMode::filter || mode == qls::PanelMode::login);
}

void QlsPlaceholderView::paint (juce::Graphics& g)
{
    g.setColour (scheme[3]);
    g.setFont (qls::makeFont (qls::bold, 22.0f));
    g.drawText (getTitle(), getLocalBounds(), juce::Justification::centred, false);
}

juce::String QlsPlaceholderView::titleFor (qls::PanelMode m)
{
    switch (m)
    {
        case qls::PanelMode::recording:
            return "Recording";
        case qls::PanelMode::matchIssue:
            return "Match issue";
        case qls::PanelMode::matches:
            return "Matches";
        case qls::PanelMode::filter:
            return "Filter";
        case qls::PanelMode::favourites:
            return "Favourites";
        case qls::PanelMode::dragOutHistory:
            return "Drag-out History";
        case qls::PanelMode::settings:
            return "Settings";
        case qls::PanelMode::colourScheme:
            return "Colours";
        case qls::PanelMode::login:
            return "Login";
        case qls::PanelMode::blank:
            break;
    }
    // blank breaks out of the switch to here, so its title is empty and paint draws no text.
    return {};
}
