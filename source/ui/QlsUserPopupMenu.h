#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QlsContext;

//==============================================================================
/** The user menu: account pages, settings, drag-out history and logging in or out. A guest sees
    "Settings" and "Login" only. Message thread. */
class QlsUserPopupMenu : public juce::PopupMenu
{
public:
    enum ItemId
    {
        settingsId = 1,
        loginId = 2,
        profileId = 4,
        soundsId = 5,
        logoutId = 6,
        dragOutHistoryId = 8
    };

    QlsUserPopupMenu (QlsContext& context, bool guest);

    /** Shows the menu next to `target` (its deletion cancels the menu) inside the main window. */
    void show (juce::Component* target, juce::Component* mainUi);

    /** What a chosen item does; 0, a dismissed menu, does nothing. */
    static void handleResult (QlsContext& context, bool guest, int itemId);

    /** Logs the user out, clears a failed match, resets the filters and shows the login panel. */
    static void logOut (QlsContext& context);

private:
    static juce::Image renderIcon (const juce::String& fileName, juce::Colour colour);

    QlsContext& context;
    bool guest;
    std::array<juce::Image, 7> icons;
};
