#pragma once

/** Makes X protocol errors harmless for this process, as a DAW's own toolkit does for the plug-ins
    it hosts. Xlib's default handler ends the process on any error, such as the window manager's
    atoms that JUCE's window set-up uses when no window manager runs (Xvfb); JUCE installs its
    handler only in applications of its own. Errors other than those missing atoms are reported
    on stderr. Call before the first window opens; does nothing where there is no X11. */
void tolerateX11Errors();
