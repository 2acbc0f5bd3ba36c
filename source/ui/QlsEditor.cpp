/*
 * Hosts the main component at its fixed logical size and scales it with a transform, so its layout
 * never depends on the window size. Each resize recomputes that scale and moves the corner
 * resizer. The first mouse entry triggers a single check that shrinks a window reaching below the
 * usable area of its display.
 */
#include "QlsEditor.h"

#include "core/QlsProcessor.h"

QlsEditor::QlsEditor (QlsProcessor& p)
    : juce::AudioProcessorEditor (p),
      qlsProcessor (p),
      context (&p.getContext()),
      mainUI (p.getContext())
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
}

QlsEditor::~QlsEditor()
{
    removeMouseListener (this);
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
