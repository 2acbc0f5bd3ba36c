#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QlsInstance;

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

    QlsUserPopupMenu (QlsInstance& context, bool guest);

    /** Shows the menu next to `target` (its deletion cancels the menu) inside the main window. */
    void show (juce::Component* target, juce::Component* mainUi);

    /** What a chosen item does; 0, a dismissed menu, does nothing. */
    static void handleResult (QlsInstance& context, bool guest, int itemId);

    /** Logs the user out, clears a failed match, resets the filters and shows the login panel. */
    static void logOut (QlsInstance& context);

private:
    static juce::Image renderIcon (const juce::String& fileName, juce::Colour colour);

    QlsInstance& context;
    bool guest;
    std::array<juce::Image, 7> icons;
};
