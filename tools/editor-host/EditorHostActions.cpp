// What the editor host does to the editor as a person would: clicks through the window's peer,
// typing, resizing, and pictures of the editor alone.

#include "EditorHost.h"
#include "EditorHostHelpers.h"

#include "core/QlsProcessor.h"

using namespace editor_host;

namespace
{
    /** Sends one mouse event to a window as its peer does for the system's: the screen position
        and the buttons held, which JUCE keeps in ModifierKeys::currentModifiers. */
    void sendMouse (juce::Component* topLevel, juce::Point<float> screenPosition, int buttons)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons);

        if (auto* peer = topLevel != nullptr ? topLevel->getPeer() : nullptr)
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screenPosition),
                juce::ModifierKeys::currentModifiers, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                juce::Time::currentTimeMillis());
    }

    /** Tells whether a press reached a component or one inside it. */
    struct PressProbe : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    };
}

//==============================================================================
juce::String EditorHost::click (const EditorStep& step)
{
    juce::String error;
    auto* found = waitForTarget (step, 5.0, error);

    if (found == nullptr)
        return error;

    return clickComponent (*found, step.name);
}

juce::String EditorHost::clickComponent (juce::Component& component, const juce::String& name)
{
    bringIntoView (component);
    pumpFor (0.02);
    juce::Component::SafePointer<juce::Component> target (&component);

    if (target == nullptr)
        return quoted (name) + " went away while it was scrolled into view";

    auto* peer = target->getPeer();

    if (peer == nullptr)
        return quoted (name) + " is on no window";

    juce::Component::SafePointer<juce::Component> topLevel (&peer->getComponent());
    const auto centre = target->localPointToGlobal (target->getLocalBounds().toFloat().getCentre());
    PressProbe probe;
    target->addMouseListener (&probe, true);

    // The pointer itself goes there too: JUCE asks the system where the mouse is when it tracks
    // hovering, so a click elsewhere would soon be followed by an exit.
    juce::Desktop::setMousePosition (centre.roundToInt());
    sendMouse (topLevel, centre, 0);
    pumpFor (0.05);
    lastPressMs = nowMs();
    lastPressBlock = audio->getNumBlocksRecorded();
    sendMouse (topLevel, centre, juce::ModifierKeys::leftButtonModifier);
    pumpFor (0.08);
    sendMouse (topLevel, centre, 0);

    if (target != nullptr)
        target->removeMouseListener (&probe);

    if (probe.presses > 0)
        return {};

    // Something lies over it, or it takes no clicks: say what a person would have hit.
    juce::Component* hit = nullptr;

    if (topLevel != nullptr)
        hit = topLevel->getComponentAt (topLevel->getLocalPoint (nullptr, centre).roundToInt());

    return "the click at the centre of " + quoted (name) + " reached " + (hit == nullptr ? juce::String ("nothing") : quoted (hit->getName()) + " instead");
}

juce::String EditorHost::type (const juce::String& name, const juce::String& text)
{
    juce::String error;
    auto* found = waitForShowing (name, 5.0, error);

    if (found == nullptr)
        return error;

    auto* field = dynamic_cast<juce::TextEditor*> (found);

    // A field drawn with its icon holds the text editor, which may share its name.
    for (auto* child : found->getChildren())
        if (field == nullptr)
            field = dynamic_cast<juce::TextEditor*> (child);

    if (field == nullptr)
        return quoted (name) + " is not a text field";

    if (! field->isEnabled() || field->isReadOnly())
        return quoted (name) + " takes no typing (disabled or read-only)";

    // Typed over whatever the field held, through the same path as keys (filters, limits and a
    // change message to its listeners).
    field->grabKeyboardFocus();
    field->selectAll();
    field->insertTextAtCaret (text);

    // Lengths only: the text may be a password.
    if (field->getText() != text)
        return quoted (name) + " holds " + juce::String (field->getText().length()) + " characters after " + juce::String (text.length()) + " were typed";

    return {};
}

juce::String EditorHost::resize (int width, int height)
{
    editor->setSize (width, height);

    // A window manager may still have a say.
    pumpFor (0.1);

    if (editor->getWidth() != width || editor->getHeight() != height)
        return "the editor is " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight());

    return abandoned;
}

juce::String EditorHost::screenshot (const juce::String& name, float scale)
{
    if (options.screens == juce::File())
        return "no --screens folder to write to";

    if (! options.screens.createDirectory())
        return "cannot create " + options.screens.getFullPathName();

    const auto file = options.screens.getChildFile (juce::File::createLegalFileName (name) + ".png");
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);

    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        return "cannot write " + file.getFullPathName();

    return {};
}
