#include "ResultRowButtons.h"

#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/widgets/QlsWidgetDrawing.h"

namespace
{
    /** The outline of the first path element of an SVG text, as JUCE reads SVG path data. */
    juce::Path firstSvgPath (const juce::String& svgText)
    {
        // Only direct children of the root element are searched, so a path nested in a group is
        // not found. Text that does not parse, or has no such child, gives an empty path, and the
        // icon then draws nothing.
        if (const auto xml = juce::parseXML (svgText))
            if (const auto* element = xml->getChildByName ("path"))
                return juce::Drawable::parseSVGPath (element->getStringAttribute ("d"));

        return {};
    }

    /** A copy of two-colour artwork: white in `forWhite`, black in `forBlack`. The two go through
        colours no palette holds, so that a palette entry equal to black or white cannot recolour
        what the other replacement has just painted. */
    std::unique_ptr<juce::Drawable> inColours (const juce::Drawable* source, juce::Colour forWhite, juce::Colour forBlack)
    {
        if (source == nullptr)
            return nullptr;

        const auto whiteMark = juce::Colour (0x01fe01fe), blackMark = juce::Colour (0x01010201);
        auto copy = source->createCopy();
        copy->replaceColour (juce::Colours::white, whiteMark);
        copy->replaceColour (juce::Colours::black, blackMark);
        copy->replaceColour (whiteMark, forWhite);
        copy->replaceColour (blackMark, forBlack);
        return copy;
    }

    constexpr float threeQuarterTurn = juce::MathConstants<float>::pi * 1.5f;
}

//==============================================================================
QlsPlayButton::QlsPlayButton (QlsColourScheme& s)
    : juce::Button ("Play button"),
      QlsShowingTimer (static_cast<juce::Component&> (*this)),
      scheme (s),
      playSource (firstSvgPath (qls::assets::text ("play.svg")))
{
    setTitle ("Play");

    // A preview starts when the button goes down, as a sampler's pad does: waiting for the
    // release put the length of the click itself (80 to 150 ms) before the first sound.
    setTriggeredOnMouseDown (true);
}

void QlsPlayButton::setPlayState (qls::UiPlayState newState)
{
    playState = newState;

    if (playState == qls::UiPlayState::loading)
    {
        if (! isTimerRunning())
            startTimer (animationIntervalMs);
    }
    else
    {
        stopTimer();
    }

    setTitle ((playState == qls::UiPlayState::stopped ? "Play" : "Stop") + (loopTitle.isNotEmpty() ? " " + loopTitle : juce::String()));
    repaint();
}

void QlsPlayButton::setLoopTitle (const juce::String& title)
{
    loopTitle = title;
    setPlayState (playState);
}

void QlsPlayButton::step()
{
    // One step is 0.18 radians every 41 ms, so a full turn takes about 35 steps or 1.4 seconds. A
    // single subtraction is enough to wrap the angle, since one step is far smaller than a turn.
    rotation += rotationStep;

    if (rotation > juce::MathConstants<float>::twoPi)
        rotation -= juce::MathConstants<float>::twoPi;

    buildArc();
    repaint();
}

void QlsPlayButton::buildArc()
{
    juce::Path arc;
    arc.addCentredArc (iconArea.getCentreX(), iconArea.getCentreY(), iconArea.getWidth() / 2.0f, iconArea.getHeight() / 2.0f, 0.0f, rotation, rotation + threeQuarterTurn, true);

    // The arc is filled like the other icons, so it is given a width here.
    loadingArc.clear();
    juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (loadingArc, arc);
}

void QlsPlayButton::resized()
{
    const auto bounds = getLocalBounds().toFloat();
    circle = bounds;
    // Half a pixel in, so that the 1 pixel stroke stays inside the bounds and is not clipped at
    // the edge.
    outline = bounds.reduced (0.5f);
    // A margin of 14 on each side: a 51 pixel button gets a 23 pixel icon area. The clamp gives an
    // empty area, not a negative one, when the button is smaller than 28.
    iconArea = { 14.0f, 14.0f, juce::jmax (0.0f, bounds.getWidth() - 28.0f), juce::jmax (0.0f, bounds.getHeight() - 28.0f) };

    // Each layout starts again from the untouched artwork; transforming the already fitted icon
    // would add one scaling to the next.
    playIcon = playSource;
    if (! playSource.isEmpty() && ! iconArea.isEmpty())
        playIcon.applyTransform (playSource.getTransformToScaleToFit (iconArea, true).translated (2.0f, 0.0f));

    stopIcon.clear();
    const auto square = iconArea.reduced (3.0f);
    if (! square.isEmpty())
        stopIcon.addRoundedRectangle (square, 2.0f);

    buildArc();
}

void QlsPlayButton::paintButton (juce::Graphics& g, bool, bool)
{
    g.setColour (scheme[15]);
    g.fillEllipse (circle);
    g.setColour (scheme[17]);
    g.drawEllipse (outline, 1.0f);

    if (playState == qls::UiPlayState::playing)
    {
        g.setColour (scheme[16]);
        g.fillEllipse (circle);
    }

    // The accent as drawn: moved towards the foreground where the scheme's own is too pale to
    // stand out from the row (a light scheme with a bright accent).
    g.setColour (scheme.getAccentLabel());

    switch (playState)
    {
        case qls::UiPlayState::stopped:
            g.fillPath (playIcon);
            break;
        case qls::UiPlayState::loading:
            g.fillPath (loadingArc);
            break;
        case qls::UiPlayState::playing:
            g.fillPath (stopIcon);
            break;
    }
}

//==============================================================================
DragButton::DragButton (ResultRowComponent& r, QlsColourScheme& s)
    : juce::Button ("drag-out"),
      QlsImageComponentBase (s, qls::assets::text ("drag-handle.svg")),
      row (r)
{
    setTitle ("Drag the loop into your project");
}

void DragButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::Button::mouseDrag (e);

    // Movement events keep coming during a press, but only the first may start a preparation. The
    // flag stays set until mouseUp, even if the row declined the drag.
    if (dragging)
        return;

    dragging = true;
    row.beginDragOut();
}

void DragButton::mouseUp (const juce::MouseEvent& e)
{
    juce::Button::mouseUp (e);

    // A press without movement never reached the row, so there is nothing to cancel. After a drag
    // this also runs when the file was already handed over, and cancelDrag then finds no ticket.
    if (dragging)
        row.cancelDrag();

    dragging = false;
}

void DragButton::paintButton (juce::Graphics& g, bool, bool)
{
    // A grip of small dots: drawn over the whole 19 x 32 handle it crowds the title beside it.
    qls::drawIcon (g, getIcon(), getLocalBounds().toFloat().withSizeKeepingCentre (9.0f, 15.0f), 1.0f);
}

//==============================================================================
BuyButton::BuyButton (QlsColourScheme& s)
    : juce::Button ("buy"),
      scheme (s)
{
    setButtonText ("BUY");
    setTitle ("Buy");
}

void BuyButton::paintButton (juce::Graphics& g, bool, bool)
{
    if (isEnabled())
    {
        g.setColour (scheme[25]);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
        g.setColour (scheme.getAccentLabel());
    }
    else
    {
        g.setColour (scheme.text (26));
    }

    g.setFont (qls::makeFont (qls::bold, 16.0f));
    g.drawText (getButtonText(), getLocalBounds().reduced (2), juce::Justification::centred, false);
}

//==============================================================================
FavoriteButton::FavoriteButton (QlsColourScheme& s)
    : juce::Button ("Favourite-btn"),
      scheme (s),
      outlineSource (QlsImageComponentBase::parseSvg (qls::assets::text ("heart-outline.svg"))),
      filledSource (QlsImageComponentBase::parseSvg (qls::assets::text ("heart-filled.svg")))
{
    setTitle ("Favourite");
    setClickingTogglesState (false);
    setToggleable (true); // screen readers hear whether the loop is a favourite
    colourSchemeChanged();
    scheme.addListener (this);
}

FavoriteButton::~FavoriteButton()
{
    scheme.removeListener (this);
}

void FavoriteButton::colourSchemeChanged()
{
    outlineHeart = inColours (outlineSource.get(), scheme.getAccentLabel(), scheme[25]);
    filledHeart = inColours (filledSource.get(), scheme.getAccentLabel(), scheme[27]);
    repaint();
}

void FavoriteButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    // The disc takes the shorter side: a 29 x 23 button gives a disc of 23 and a heart of 13.8.
    const auto diameter = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto on = getToggleState();

    g.setColour (scheme[on ? 27 : 25]);
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (bounds.getCentre()));

    const auto heartSize = diameter * 0.6f;
    qls::drawIcon (g, on ? filledHeart.get() : outlineHeart.get(), juce::Rectangle<float> (heartSize, heartSize).withCentre (bounds.getCentre()), 1.0f);
}

//==============================================================================
MatchRowPitchMenu::MatchRowPitchMenu (QlsColourScheme& s)
    : juce::Button ("pitchMenu"),
      scheme (s)
{
    setTooltip ("Transpose this match");
    setTitle ("Transpose this match");
}

void MatchRowPitchMenu::resized()
{
    juce::Path source;
    // An equilateral triangle of side 10 pointing down, 8.66 being its height. In a 15 x 12 button
    // the area is 11 x 8, so the height decides and the triangle becomes about 9.2 x 8.
    source.addTriangle (0.0f, 0.0f, 10.0f, 0.0f, 5.0f, 8.66f);

    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    triangle.clear();
    pressedTriangle.clear();

    // The row can squeeze this button down to no width. Both paths are then left empty and nothing
    // is drawn.
    if (area.isEmpty())
        return;

    triangle = source;
    triangle.applyTransform (source.getTransformToScaleToFit (area, true));
    pressedTriangle = triangle;
    pressedTriangle.applyTransform (juce::AffineTransform::translation (1.0f, 1.0f));
}

void MatchRowPitchMenu::paintButton (juce::Graphics& g, bool, bool down)
{
    g.setColour (scheme[32]);
    g.fillPath (down ? pressedTriangle : triangle);
}
