#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qls
{
    /** Whether the system shows the peer's window: false when the host has hidden it (or a
        window it sits in) behind JUCE's back, as a DAW does that hides its plug-in window
        without closing the plug-in's view, or when it is minimised. On X11 this is the window's
        map state, which is not viewable while any window it is in is unmapped; JUCE's own
        isShowing() sees neither. Message thread.
    */
    bool isPeerWindowOnScreen (juce::ComponentPeer& peer);
}
