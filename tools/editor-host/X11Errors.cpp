#include "X11Errors.h"

// Kept apart from JUCE's headers: Xlib's macros (None, Status, Bool) clash with JUCE's names.
#if defined(__linux__)
# include <X11/Xlib.h>

# include <cstdio>

namespace
{
    int reportXError (Display*, XErrorEvent* event)
    {
        // Without a window manager its atoms do not exist, and JUCE asks for them on every
        // window change: nothing a reader could act on.
        if (event->error_code == BadAtom)
            return 0;

        std::fprintf (stderr, "QlsEditorHost: X error %d on request %d.%d (ignored)\n", (int) event->error_code, (int) event->request_code,
            (int) event->minor_code);
        return 0;
    }
}

void tolerateX11Errors()
{
    XSetErrorHandler (reportXError);
}
#else
void tolerateX11Errors() {}
#endif
