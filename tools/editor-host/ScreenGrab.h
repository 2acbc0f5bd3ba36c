#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** A picture of an area of the X display as the display server holds it: every window of every
    program in that area (the editor, its pop-ups, the drop target), as a person looking at the
    screen would see them. It uses its own connection to the display, apart from JUCE's.
*/
namespace screen_grab
{
    /** The area of the screen (root window coordinates), clipped to the screen; an invalid image
        when the display cannot be read. Message thread. */
    juce::Image grab (juce::Rectangle<int> area);
}
