/*
 * Draws the round account button and opens the user menu from it. Both icons are recoloured copies
 * of parsed artwork, rebuilt at each scheme change, and the user record is read at each paint and
 * opening to choose between guest and user. A click without a login goes straight to logging out.
 */
#include "QlsUserMenuButton.h"

#include "matching/QlsInstance.h"
#include "ui/look/QlsAssets.h"
#include "ui/widgets/QlsImageComponentBase.h"
#include "ui/widgets/QlsWidgetDrawing.h"

QlsUserMenuButton::QlsUserMenuButton (QlsInstance& c, QlsColourScheme& s)
    : juce::Button ("Qls User Button"),
      context (c),
      scheme (s),
      userSource (QlsImageComponentBase::parseSvg (qls::assets::text ("user.svg"))),
      guestSource (QlsImageComponentBase::parseSvg (qls::assets::text ("user-guest.svg")))
{
    setTitle ("User menu");
    setTooltip ("Account");
    scheme.addListener (this);
    colourSchemeChanged();
}

QlsUserMenuButton::~QlsUserMenuButton()
{
    // The scheme is only referenced, so it must not be left holding a listener that is gone.
    scheme.removeListener (this);
    menu.reset();
}

void QlsUserMenuButton::colourSchemeChanged()
{
    const auto recolour = [this] (const std::unique_ptr<juce::Drawable>& source)
    {
        if (source == nullptr)
            return std::unique_ptr<juce::Drawable>();
        // The source keeps its own colours, so the replacements below find them again at the next
        // scheme change.
        auto copy = source->createCopy();
        copy->replaceColour (scheme[33], scheme[74]);
        copy->replaceColour (juce::Colours::white, scheme[74]);
        return copy;
    };

    userIcon = recolour (userSource);
    guestIcon = recolour (guestSource);
    repaint();
}

bool QlsUserMenuButton::isGuest() const
{
    // The record is copied under the user data lock.
    return context.userData().get().isGuest;
}

void QlsUserMenuButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (scheme[75]);
    g.fillEllipse (0.0f, 0.0f, w, h);
    // Inset by half a pixel so that the 1 px stroke stays inside the bounds.
    g.drawEllipse (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 1.0f);

    qls::drawIcon (g, isGuest() ? guestIcon.get() : userIcon.get(), { 2.0f, 2.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f) }, 1.0f);
}

void QlsUserMenuButton::clicked()
{
    bool loggedIn = false;
    {
        // Held only while the flag is read, and released before logOut() or the menu runs.
        const juce::ScopedLock sl (context.userControl().getLock());
        loggedIn = context.userControl().isLoggedIn();
    }

    if (! loggedIn)
    {
        QlsUserPopupMenu::logOut (context);
        return;
    }

    // Replaces the menu of the last opening; its items and its handling of the choice keep the
    // guest state read here.
    menu = std::make_unique<QlsUserPopupMenu> (context, isGuest());
    menu->show (this, getParentComponent());
}
