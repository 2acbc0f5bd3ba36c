#include "QlsEditor.h"

#include "ui/QlsHostWindow.h"

QlsEditor::QlsEditor (juce::AudioProcessor& p, QlsInstance& instance)
    : juce::AudioProcessorEditor (p),
      QlsShowingTimer (static_cast<juce::Component&> (*this)),
      context (&instance),
      mainUI (instance)
{
    setTitle ("Quillora Loop Scout");
    addAndMakeVisible (mainUI);

    constrainer.setSizeLimits (QlsMainUI::logicalWidth / 2, QlsMainUI::logicalHeight / 2, QlsMainUI::logicalWidth * 2, QlsMainUI::logicalHeight * 2);
    constrainer.setFixedAspectRatio ((double) QlsMainUI::logicalWidth / (double) QlsMainUI::logicalHeight);
    setConstrainer (&constrainer);

    resizer = std::make_unique<juce::ResizableCornerComponent> (this, &constrainer);
    resizer->setName ("Qls Resizer");
    resizer->setTitle ("Resize window");
    addAndMakeVisible (*resizer);

    setResizable (true, false);
    setSize (QlsMainUI::logicalWidth, QlsMainUI::logicalHeight);

    // Any first entry of the mouse, over any child, may fit the window to its display.
    addMouseListener (this, true);

    startTimer (hostWindowCheckMs);
}

QlsEditor::~QlsEditor()
{
    stopTimer();
    cancelPendingUpdate();
    removeMouseListener (this);
}

bool QlsEditor::isOnScreen()
{
    // On no window at all (not yet added to one, or drawn into an image) there is nothing to
    // hide from.
    auto* peer = getPeer();
    return peer == nullptr || qls::isPeerWindowOnScreen (*peer);
}

void QlsEditor::checkHostWindow()
{
    const auto onScreen = isOnScreen();

    if (! onScreen && ! hiddenByHost)
    {
        hiddenByHost = true;
        lastPicture = mainUI.createComponentSnapshot (mainUI.getLocalBounds(), true, juce::jmax (1.0f, getScale() * getDesktopScaleFactor()));
        mainUI.setVisible (false);

        // Nothing polls while hidden: a repaint or the pointer brings the editor back.
        stopTimer();
        juce::Logger::writeToLog ("QlsEditor: the host hid the editor's window; its timers pause");
    }
    else if (onScreen && hiddenByHost)
    {
        hiddenByHost = false;
        mainUI.setVisible (true);
        lastPicture = {};
        startTimer (hostWindowCheckMs);
        juce::Logger::writeToLog ("QlsEditor: the editor's window shows again; its timers resume");
    }
}

void QlsEditor::paint (juce::Graphics& g)
{
    if (! hiddenByHost)
        return;

    // The system asks for a picture: the window is probably shown again. The last picture
    // stands in until the main component is back, a moment later.
    if (lastPicture.isValid())
        g.drawImage (lastPicture, mainUI.getBoundsInParent().toFloat(), juce::RectanglePlacement::stretchToFit);

    triggerAsyncUpdate();
}

float QlsEditor::getScale() const noexcept
{
    return juce::jmin ((float) getWidth() / (float) QlsMainUI::logicalWidth, (float) getHeight() / (float) QlsMainUI::logicalHeight);
}

void QlsEditor::resized()
{
    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 16, getHeight() - 16, 16, 16);

    mainUI.setBounds (0, 0, QlsMainUI::logicalWidth, QlsMainUI::logicalHeight);
    const auto s = getScale();
    mainUI.setTransform (juce::AffineTransform::scale (s, s));
}

void QlsEditor::mouseEnter (const juce::MouseEvent&)
{
    if (hiddenByHost)
        triggerAsyncUpdate();

    fitToDisplay();
}

void QlsEditor::fitToDisplay()
{
    if (fittedToDisplay)
        return;
    // Set before the early returns below, so the one attempt is spent even when the window already
    // fits.
    fittedToDisplay = true;

    const auto screenBounds = getScreenBounds();
    const juce::Displays::Display* best = nullptr;
    // Starting at -1 lets a display with no overlap qualify, so best stays null only when the
    // display list is empty.
    auto bestArea = -1;

    // The display holding most of the window; on a tie the later one.
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto overlap = d.totalArea.getIntersection (screenBounds);
        const auto area = overlap.getWidth() * overlap.getHeight();
        if (area >= bestArea)
        {
            bestArea = area;
            best = &d;
        }
    }

    if (best == nullptr)
        return;

    const auto bottom = best->userArea.getY() + best->userArea.getHeight();
    if (screenBounds.getBottom() <= bottom)
        return;

    const auto available = juce::jmax (0, bottom - screenBounds.getY());
    // Measures how tall the logical height appears on screen, so scaling applied outside the
    // editor counts. If 736 units cover 736 pixels, the window top is at 100 and the usable area
    // ends at 740, then 640 / 736 gives a 360 by 640 editor. The factor never drops below 0.5,
    // however little room there is.
    const auto onScreen = localAreaToGlobal (juce::Rectangle<int> (0, 0, QlsMainUI::logicalWidth, QlsMainUI::logicalHeight));
    const auto h = onScreen.getHeight() > 0 ? (float) onScreen.getHeight() : (float) QlsMainUI::logicalHeight;
    const auto m = juce::jlimit (0.5f, 2.0f, (float) available / h);

    setSize (juce::roundToInt ((float) QlsMainUI::logicalWidth * m), juce::roundToInt ((float) QlsMainUI::logicalHeight * m));
}
