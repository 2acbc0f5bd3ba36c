/*
 * Gives each main window panel a fixed integer value, from 0 for blank to 9 for login.
 */
#pragma once

namespace qls
{
    /** The panel the main window shows. */
    enum class PanelMode : int
    {
        blank = 0,
        recording = 1,
        matchIssue = 2,
        matches = 3,
        filter = 4,
        favourites = 5,
        dragOutHistory = 6,
        settings = 7,
        colourScheme = 8,
        login = 9
    };
}
