#include "QlsUserPopupMenu.h"

#include "core/QlsBrowser.h"
#include "matching/QlsInstance.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsLookAndFeel.h"
#include "ui/widgets/QlsImageComponentBase.h"

namespace
{
    // Person, note, gear, arrow out, arrow in, and two that no item shows.
    constexpr std::array<const char*, 7> iconFiles { "popup-profile.svg", "popup-sounds.svg", "popup-settings.svg", "popup-logout.svg", "popup-login.svg", "popup-help.svg", "popup-history.svg" };
}

juce::Image QlsUserPopupMenu::renderIcon (const juce::String& fileName, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 48, 48, true);

    if (auto source = QlsImageComponentBase::parseSvg (qls::assets::text (fileName)))
    {
        auto drawable = QlsImageComponentBase::recoloured (*source, colour);
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, 48.0f, 48.0f }, juce::RectanglePlacement::centred, 1.0f);
    }

    return image;
}

QlsUserPopupMenu::QlsUserPopupMenu (QlsInstance& c, bool isGuest)
    : context (c),
      guest (isGuest)
{
    // The icons take the items' text colour: the artwork's white would vanish on the near-white
    // menu of a light scheme. The menu is drawn by the default look-and-feel in its scheme.
    auto iconColour = juce::Colours::white;
    if (auto* look = dynamic_cast<QlsLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        iconColour = look->getActiveScheme().textOn (look->getActiveScheme()[72], look->getActiveScheme()[71]);

    for (size_t i = 0; i < icons.size(); ++i)
        icons[i] = renderIcon (iconFiles[i], iconColour);

    const auto add = [this] (int id, const juce::String& text, const juce::Image& image)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        if (image.isValid())
            item.image = std::make_unique<juce::DrawableImage> (image);
        addItem (std::move (item));
    };

    if (guest)
    {
        add (settingsId, "Settings", icons[2]);
        add (loginId, "Login", icons[4]);
    }
    else
    {
        add (profileId, "Profile", icons[0]);
        add (soundsId, "Sounds", icons[1]);
        add (settingsId, "Settings", icons[2]);
        add (logoutId, "Logout", icons[3]);
        add (dragOutHistoryId, "Drag-out History", {});
    }
}

void QlsUserPopupMenu::show (juce::Component* target, juce::Component* mainUi)
{
    auto options = juce::PopupMenu::Options().withTargetComponent (target).withStandardItemHeight (28);
    if (target != nullptr)
        options = options.withDeletionCheck (*target);
    if (mainUi != nullptr)
        options = options.withParentComponent (mainUi);

    // The context outlives every editor, but the menu may outlive this object; the result only
    // needs the context, reached through a weak reference to the target's window.
    juce::Component::SafePointer<juce::Component> safeTarget (target);
    auto* ctx = &context;
    const auto isGuest = guest;
    const auto before = mainUi != nullptr ? mainUi->getChildren() : juce::Array<juce::Component*>();
    showMenuAsync (options, [safeTarget, ctx, isGuest] (int result)
        {
            if (result != 0 && safeTarget != nullptr)
                handleResult (*ctx, isGuest, result); });

    // JUCE makes a menu opaque, filled white under its background, wherever windows cannot be
    // translucent (X11 without a compositor), and the rounded corners then show white or black
    // squares. Inside the main window the menu is a child component, which is never a window of
    // its own: it can always be see-through.
    if (mainUi != nullptr)
        for (auto* child : mainUi->getChildren())
            if (! before.contains (child))
                child->setOpaque (false);
}

void QlsUserPopupMenu::handleResult (QlsInstance& c, bool isGuest, int itemId)
{
    if (isGuest && itemId != settingsId && itemId != loginId)
        return;

    const auto matching = c.matcher().getState() == MatchState::matching;

    switch (itemId)
    {
        case settingsId:
            if (! matching)
            {
                c.playback().stopPreview();
                c.uiAccess().setPanelMode (qls::PanelMode::settings);
            }
            break;

        case loginId:
        case logoutId:
            logOut (c);
            break;

        case profileId:
            if (! qls::openInBrowser (c.api().webPageUrl ("user_profile")))
                juce::Logger::writeToLog ("Could not open Profile page in default browser.");
            break;

        case soundsId:
            if (! qls::openInBrowser (c.api().webPageUrl ("sounds")))
                juce::Logger::writeToLog ("Could not open sounds page in default browser.");
            break;

        case dragOutHistoryId:
            if (! matching)
            {
                c.playback().stopPreview();
                c.uiAccess().setPanelMode (qls::PanelMode::dragOutHistory);
            }
            break;

        default:
            break;
    }
}

void QlsUserPopupMenu::logOut (QlsInstance& c)
{
    c.userControl().logoutUser();
    c.matcher().dismissFailure();
    c.filterHolder().resetChoices();
    c.uiAccess().setPanelMode (qls::PanelMode::login);
}
