// The editor host's steps that hold the system pointer: the drag-out onto another program, and a
// press held across other steps.

#include "DropTargetProgram.h"
#include "EditorHost.h"
#include "EditorHostHelpers.h"

#include "support/XTestPointer.h"
#include "ui/results/ResultRowComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace editor_host;

//==============================================================================
juce::String EditorHost::drag (const EditorStep& step)
{
    juce::String error;
    auto* found = waitForTargetInView (step, error);

    if (found == nullptr)
        return error;

    juce::Component::SafePointer<juce::Component> handle (found);
    juce::WeakReference<ResultRowComponent> row (handle->findParentComponentOfClass<ResultRowComponent>());

    if (options.dropTarget == juce::File())
        return "a drag step needs --drop-target";

    // The drop target beside the editor's window, as a DAW's arrangement would be.
    const auto windowBounds = mainWindow()->getScreenBounds();
    const juce::Rectangle<int> targetArea (windowBounds.getRight() + 40, windowBounds.getY() + 100, 360, 300);
    dropTarget = std::make_unique<DropTargetProgram> (options.dropTarget, options.stepScreens != juce::File() ? options.stepScreens.getParentDirectory() : juce::File::getSpecialLocation (juce::File::tempDirectory));

    if (auto problem = dropTarget->start (targetArea, step.seconds + 10.0); problem.isNotEmpty())
        return problem;

    if (! pumpUntil ([this]
            { return dropTarget->isReady() || dropTarget->hasEnded(); },
            10.0)
        || ! dropTarget->isReady())
        return "the drop target did not come up: " + dropTarget->describeOutput();

    qls::test::XTestPointer pointer;

    if (! pointer.isReady())
        return "no XTest pointer: " + juce::String (pointer.getProblem());

    if (handle == nullptr)
        return quoted (step.name) + " went away while the drop target came up";

    const auto step25 = [this]
    { pumpFor (0.025); };
    const auto from = handle->localPointToGlobal (handle->getLocalBounds().getCentre());

    // Press on the handle and move a little: the row starts preparing the file, and the host's
    // file drag starts once it is ready; the button stays held all the while.
    pointer.moveTo (from.x, from.y);
    pumpFor (0.1);
    const auto dragsBefore = row != nullptr ? row->getDragsStarted() : 0;
    const auto pressedMs = nowMs();

    if (! pointer.press())
        return "the XTest press failed";

    pumpFor (0.1);
    pointer.moveInSteps (from.x + 8, from.y + 4, 4, step25);

    const auto released = [&]
    {
        pointer.release();
        pumpFor (0.1);
    };

    // The preparation, or what follows it: a file made ahead is handed over at once, and even one
    // made from scratch may be ready before a loaded machine lets this loop look.
    const auto dragStarted = [&]
    { return row != nullptr && row->getDragsStarted() > dragsBefore; };

    if (row == nullptr || ! pumpUntil ([&]
            { return row != nullptr && (row->isPreparingDrag() || dragStarted()); },
            10.0))
    {
        released();
        return "the row neither prepared a drag-out file nor started the host's drag (only an owned loop is dragged)";
    }

    if (! pumpUntil ([&]
            { return row == nullptr || ! row->isPreparingDrag(); },
            step.seconds))
    {
        released();
        return abandoned.isNotEmpty() ? abandoned : "the drag-out file was not ready within " + juce::String (step.seconds) + " s";
    }

    const auto preparedMs = nowMs();

    if (! dragStarted())
    {
        released();
        return "the drag-out file was prepared but the row started no drag with it";
    }

    pumpFor (0.1);

    const auto to = dropTarget->getArea().getCentre();
    pointer.moveInSteps (to.x, to.y, 20, step25);
    pointer.moveInSteps (to.x + 10, to.y + 5, 5, step25);
    pumpFor (0.2);

    // What the user sees over the target, before letting go.
    int pointerX = to.x, pointerY = to.y;
    pointer.getPosition (pointerX, pointerY);

    if (const auto picture = stepScreenshot (currentNumber, step, "-over-target", juce::Point<int> (pointerX, pointerY)); picture != juce::File())
        picturesDuringStep.add (picture);

    const auto releasedMs = nowMs();
    pointer.release();

    // The hand moves on after letting go, as a person's does: JUCE can leave the release in
    // Xlib's queue until the next input arrives.
    pumpFor (0.05);
    pointer.moveInSteps (to.x + 20, to.y + 10, 2, step25);

    if (! pumpUntil ([this]
            { return dropTarget->hasEnded(); },
            15.0))
        return "the drop target did not end after the drop: " + dropTarget->describeOutput();

    const auto droppedMs = nowMs();
    const auto lines = dropTarget->getLines();
    const auto targetReport = dropTarget->describeOutput();
    const auto exitCode = dropTarget->getExitCode();

    // Gone from the screen once it ended; later pictures need not leave room for it.
    dropTarget.reset();

    if (exitCode != 0 || lines.size() != 1)
        return "the drop target ended with " + juce::String (exitCode) + ": " + targetReport;

    const auto file = DropTargetProgram::fileFromUri (lines[0]);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

    if (reader == nullptr || ! file.hasFileExtension ("wav"))
        return "the drop target received " + quoted (lines[0]) + ", which is no readable WAV file";

    const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
    const auto blocks = audio->getNumBlocksRecorded();
    const auto bpm = blocks > 0 ? audio->getBlockRecord (blocks - 1).bpm : 120.0;
    const auto bars = seconds * bpm / 60.0 / 4.0;

    note = "drag start (press) to drop " + milliseconds (droppedMs - pressedMs) + ": the file was prepared in " + milliseconds (preparedMs - pressedMs)
        + ", the drop arrived " + milliseconds (droppedMs - releasedMs) + " after the release; the target received " + file.getFileName() + " ("
        + juce::String (reader->sampleRate, 0) + " Hz, " + juce::String ((int) reader->numChannels) + " ch, " + juce::String (seconds, 2) + " s = "
        + juce::String (bars, 2) + " bars at the host's " + juce::String (bpm, 0) + " bpm)";

    // A file stretched to the host's tempo holds whole bars.
    if (std::abs (bars - std::round (bars)) > 0.02)
        return "the dropped file holds " + juce::String (bars, 3) + " bars at the host's tempo, not whole bars";

    return {};
}

//==============================================================================
juce::String EditorHost::press (const EditorStep& step)
{
    juce::String error;
    auto* found = waitForTargetInView (step, error);

    if (found == nullptr)
        return error;

    release();
    heldPointer = std::make_unique<qls::test::XTestPointer>();

    if (! heldPointer->isReady())
        return "no XTest pointer: " + juce::String (heldPointer->getProblem());

    const auto from = found->localPointToGlobal (found->getLocalBounds().getCentre());
    heldPointer->moveTo (from.x, from.y);
    pumpFor (0.1);
    lastPressMs = nowMs();
    lastPressBlock = audio->getNumBlocksRecorded();

    if (! heldPointer->press())
        return "the XTest press failed";

    pumpFor (0.1);
    heldPointer->moveInSteps (from.x + 8, from.y + 4, 4, [this]
        { pumpFor (0.025); });
    return {};
}

juce::String EditorHost::release()
{
    if (heldPointer == nullptr)
        return {};

    auto pointer = std::move (heldPointer);
    int x = 0, y = 0;

    if (! pointer->release())
        return "the XTest release failed";

    // The hand moves on after letting go (see the drag step).
    pumpFor (0.05);

    if (pointer->getPosition (x, y))
        pointer->moveTo (x + 10, y + 5);

    pumpFor (0.05);
    return {};
}
