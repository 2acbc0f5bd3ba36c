#pragma once

#include "core/QlsPanelMode.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QlsInstance;
class QlsColourScheme;

namespace qls
{
    //==============================================================================
    /** One panel of the main window. It is built with the instance's context and the editor's
        scheme, keeps references to both and never outlives the main window. Message thread.
    */
    class View : public juce::Component
    {
    public:
        View (QlsInstance& c, QlsColourScheme& s)
            : context (c),
              scheme (s)
        {
        }

        /** Height of the band at the top that the main window tints; 0 for none. */
        virtual int getTopBandHeight() const { return 0; }

        /** 0: the panel fills the window from the top; 1: the header takes the top 70 pixels. */
        virtual int getHeaderStyle() const = 0;

        /** The bottom menu shows and the panel ends 80 pixels above the bottom. */
        virtual bool showsMenu() const = 0;

        /** The header's user menu button shows. */
        virtual bool showsUserButton() const = 0;

        QlsInstance& getContext() noexcept { return context; }
        QlsColourScheme& getScheme() noexcept { return scheme; }

    protected:
        QlsInstance& context;
        QlsColourScheme& scheme;
    };
}
