/*
 * Keeps two drawables, the parsed white original and the recoloured copy that is shown. Each
 * recolouring starts from the original, because a copy that has lost its white could not be
 * recoloured again.
 */
#include "QlsImageComponentBase.h"

QlsImageComponentBase::QlsImageComponentBase (QlsColourScheme& s, const juce::String& svgText)
    : scheme (s)
{
    if (svgText.isEmpty())
        return;

    source = parseSvg (svgText);
    jassert (source != nullptr);

    if (source != nullptr)
    {
        scheme.addListener (this);
        current = recoloured (*source, scheme[12]);
    }
}

QlsImageComponentBase::~QlsImageComponentBase()
{
    if (source != nullptr)
        scheme.removeListener (this);
}

// Replaces the drawable without asking for a repaint; a pointer taken earlier from getIcon() is
// dangling afterwards.
void QlsImageComponentBase::colourSchemeChanged()
{
    if (source != nullptr)
        current = recoloured (*source, scheme[12]);
}

std::unique_ptr<juce::Drawable> QlsImageComponentBase::recoloured (const juce::Drawable& from, juce::Colour colour)
{
    auto copy = from.createCopy();
    copy->replaceColour (juce::Colours::white, colour);
    return copy;
}

std::unique_ptr<juce::Drawable> QlsImageComponentBase::parseSvg (const juce::String& svgText)
{
    if (const auto xml = juce::parseXML (svgText))
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}
