#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The icon of a widget: SVG artwork drawn in white, recoloured to the scheme's foreground
    (palette entry 12) whenever the scheme changes. A mix-in, not a component. Message thread.
*/
class QlsImageComponentBase : public QlsColourScheme::Listener
{
public:
    /** Without SVG text the icon stays empty and ignores scheme changes. */
    QlsImageComponentBase (QlsColourScheme& scheme, const juce::String& svgText);
    ~QlsImageComponentBase() override;

    void colourSchemeChanged() override;

    /** The recoloured icon; null when there is none. */
    juce::Drawable* getIcon() const noexcept { return current.get(); }

    /** A copy of `source` with opaque white replaced by `colour`. */
    static std::unique_ptr<juce::Drawable> recoloured (const juce::Drawable& source, juce::Colour colour);

    /** Parses SVG text; null when it is not SVG. */
    static std::unique_ptr<juce::Drawable> parseSvg (const juce::String& svgText);

protected:
    QlsColourScheme& scheme;

private:
    std::unique_ptr<juce::Drawable> current, source;

    JUCE_DECLARE_NON_COPYABLE (QlsImageComponentBase)
};
