#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qls
{
    /** Opens `url` in the user's default browser; false when that failed. Any thread.

        The one place the plug-in hands a page to the browser, so that a headless test can stand
        in for the user (see setBrowserOpener). */
    bool openInBrowser (const juce::String& url);

    using BrowserOpener = std::function<bool (const juce::String& url)>;

    /** Replaces the browser for this process until called again; an empty function restores the
        real one. Returns the opener in place before. Any thread. */
    BrowserOpener setBrowserOpener (BrowserOpener opener);
}
