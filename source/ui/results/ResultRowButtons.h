#pragma once

#include "core/QlsUiPlayState.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsImageComponentBase.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ResultRowComponent;

//==============================================================================
/** The round play button of a result row. It holds the row's play state and draws it: a play
    triangle when stopped, a turning arc while the preview loads, a stop square while it plays.
    Message thread.
*/
class QlsPlayButton : public juce::Button, private QlsShowingTimer
{
public:
    static constexpr int animationIntervalMs = 41;
    static constexpr float rotationStep = 0.18f;

    explicit QlsPlayButton (QlsColourScheme& scheme);

    /** Stores the state; the arc turns while loading, and the button repaints. */
    void setPlayState (qls::UiPlayState newState);
    qls::UiPlayState getPlayState() const noexcept { return playState; }

    /** The loop the button plays, for its title: "Play Rusty River Bass", "Stop …". */
    void setLoopTitle (const juce::String& title);

    /** One frame of the loading arc (the animation timer's work). */
    void step();
    float getRotation() const noexcept { return rotation; }
    bool isAnimating() const noexcept { return isTimerRunning(); }

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void timerCallback() override { step(); }
    void buildArc();

    QlsColourScheme& scheme;
    qls::UiPlayState playState = qls::UiPlayState::stopped;
    juce::String loopTitle;
    juce::Rectangle<float> circle, outline, iconArea;
    juce::Path playIcon, stopIcon, loadingArc;
    juce::Path playSource; // the triangle as the artwork gives it, fitted on each layout
    float rotation = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (QlsPlayButton)
};

//==============================================================================
/** The handle a loop is dragged out by. The first movement of a press starts preparing the file
    (the row shows its overlay meanwhile); letting go before the host's drag started cancels the
    preparation. Message thread.
*/
class DragButton : public juce::Button, public QlsImageComponentBase
{
public:
    DragButton (ResultRowComponent& row, QlsColourScheme& scheme);

    bool isDragging() const noexcept { return dragging; }

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    ResultRowComponent& row;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (DragButton)
};

//==============================================================================
/** "BUY", "BUYING" or "OWNED": a filled pill while it can be clicked, bare text otherwise.
    Message thread. */
class BuyButton : public juce::Button
{
public:
    explicit BuyButton (QlsColourScheme& scheme);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;

    JUCE_DECLARE_NON_COPYABLE (BuyButton)
};

//==============================================================================
/** The heart: its toggle state is the loop's favourite flag; the row sets it, a click does not.
    Message thread. */
class FavoriteButton : public juce::Button, private QlsColourScheme::Listener
{
public:
    explicit FavoriteButton (QlsColourScheme& scheme);
    ~FavoriteButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void colourSchemeChanged() override;

    QlsColourScheme& scheme;
    std::unique_ptr<juce::Drawable> outlineSource, filledSource, outlineHeart, filledHeart;

    JUCE_DECLARE_NON_COPYABLE (FavoriteButton)
};

//==============================================================================
/** The small triangle that opens the transpose pop-up. Message thread. */
class MatchRowPitchMenu : public juce::Button
{
public:
    explicit MatchRowPitchMenu (QlsColourScheme& scheme);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::Path triangle, pressedTriangle;

    JUCE_DECLARE_NON_COPYABLE (MatchRowPitchMenu)
};
