// JUCE's X11 declarations (the display and the functions it loads at run time) come with its
// header only on request; the plug-in links no X11 library of its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QlsHostWindow.h"

namespace qls
{
    bool isPeerWindowOnScreen (juce::ComponentPeer& peer)
    {
        if (peer.isMinimised())
            return false;

#if JUCE_LINUX || JUCE_BSD
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());

        if (display == nullptr || window == 0)
            return true;

        XWindowAttributes attributes {};
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;

            if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
                return true;
        }

        // IsUnviewable: mapped, but a window it is in is not.
        return attributes.map_state == IsViewable;
#else
        return true;
#endif
    }
}
