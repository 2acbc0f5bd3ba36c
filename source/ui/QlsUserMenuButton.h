#pragma once

#include "ui/QlsUserPopupMenu.h"
#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QlsInstance;

//==============================================================================
/** The round button in the header: a person for users, another for guests. It opens the user
    menu, or logs out when the session has already ended. Message thread. */
class QlsUserMenuButton : public juce::Button, public QlsColourScheme::Listener
{
public:
    QlsUserMenuButton (QlsInstance& context, QlsColourScheme& scheme);
    ~QlsUserMenuButton() override;

    void colourSchemeChanged() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void clicked() override;

    /** The menu of the last opening, if any. */
    QlsUserPopupMenu* getMenu() const noexcept { return menu.get(); }

private:
    bool isGuest() const;

    QlsInstance& context;
    QlsColourScheme& scheme;
    std::unique_ptr<juce::Drawable> userIcon, guestIcon, userSource, guestSource;
    std::unique_ptr<QlsUserPopupMenu> menu;
};
