/*
 * Pages open through a replaceable process-wide function, or through JUCE's default-browser launch
 * while none is set.
 */
#include "QlsBrowser.h"

namespace qls
{
    namespace
    {
        juce::CriticalSection& openerLock() // guards the opener; nothing is taken inside it
        {
            static juce::CriticalSection lock;
            return lock;
        }

        BrowserOpener& currentOpener()
        {
            static BrowserOpener opener;
            return opener;
        }
    }

    bool openInBrowser (const juce::String& url)
    {
        // Copied under the lock but called outside it, so a slow opener keeps no other thread
        // waiting.
        BrowserOpener opener;
        {
            const juce::ScopedLock sl (openerLock());
            opener = currentOpener();
        }

        if (opener)
            return opener (url);

        return juce::URL (url).launchInDefaultBrowser();
    }

    BrowserOpener setBrowserOpener (BrowserOpener opener)
    {
        const juce::ScopedLock sl (openerLock());
        // After the swap the parameter holds the previous opener, which is handed back.
        std::swap (currentOpener(), opener);
        return opener;
    }
}
