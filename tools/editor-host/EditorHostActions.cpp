// What the editor host does to the editor as a person would: clicks through the window's peer,
// typing, resizing, and pictures of the editor alone.

#include "EditorHost.h"
#include "EditorHostHelpers.h"

#include "plugin/QlsProcessor.h"
#include "ui/QlsEditor.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <X11/Xlib.h>
#include <map>
#include <time.h>
#include <unistd.h>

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

//==============================================================================
namespace
{
    double cpuMs (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    /** CPU time of this thread (the message thread) and of the process over one span, and the
        process's threads by name (Linux's per-thread clock ticks). */
    struct CpuSpan
    {
        double thread = 0.0, process = 0.0, wall = 0.0;
        std::map<juce::String, double> byName;
    };

    std::map<juce::String, double> threadTicksMs()
    {
        std::map<juce::String, double> ticks;
        const auto perSecond = (double) sysconf (_SC_CLK_TCK);

        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        {
            const auto stat = task.getFile().getChildFile ("stat").loadFileAsString();
            const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
            auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
            fields.removeEmptyStrings();

            // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
            if (fields.size() > 12)
                ticks[name] += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) * 1000.0 / perSecond;
        }
        return ticks;
    }

    juce::String describe (const CpuSpan& span)
    {
        const auto percent = [&span] (double ms)
        { return juce::String (100.0 * ms / juce::jmax (1.0, span.wall), 2) + "%"; };
        juce::StringArray threads;
        for (const auto& [name, ms] : span.byName)
            if (ms >= 10.0)
                threads.add (name + " " + juce::String (juce::roundToInt (ms)));

        return "message thread " + juce::String (span.thread, 1) + " ms (" + percent (span.thread) + "), process " + juce::String (span.process, 0) + " ms (" + percent (span.process) + ")"
            + (threads.isEmpty() ? juce::String() : " [threads, ms: " + threads.joinIntoString (", ") + "]");
    }
}

juce::String EditorHost::hide (double seconds)
{
    auto* qlsEditor = dynamic_cast<QlsEditor*> (editor.get());
    auto* peer = mainWindow() != nullptr ? mainWindow()->getPeer() : nullptr;

    if (qlsEditor == nullptr || peer == nullptr)
        return "no editor window to hide";

    const auto measure = [this] (double span)
    {
        CpuSpan s;
        const auto before = threadTicksMs();
        const auto thread0 = cpuMs (CLOCK_THREAD_CPUTIME_ID), process0 = cpuMs (CLOCK_PROCESS_CPUTIME_ID), wall0 = nowMs();
        // The host's own loop looks rarely meanwhile, so that its polling does not hide ours.
        pumpUntil ([]
            { return false; },
            span, 100);
        s.thread = cpuMs (CLOCK_THREAD_CPUTIME_ID) - thread0;
        s.process = cpuMs (CLOCK_PROCESS_CPUTIME_ID) - process0;
        s.wall = nowMs() - wall0;

        for (const auto& [name, ms] : threadTicksMs())
            s.byName[name] = ms - (before.count (name) != 0 ? before.at (name) : 0.0);

        return s;
    };

    const auto shown = measure (seconds);

    // A connection of our own: JUCE hears nothing of it but what the display itself tells.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return "cannot open the display to hide the window";

    const auto xWindow = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    XUnmapWindow (display, xWindow);
    XSync (display, False);

    const auto hiddenAt = nowMs();
    const auto noticed = pumpUntil ([qlsEditor]
        { return qlsEditor->isHiddenByHost(); },
        5.0);
    const auto noticedMs = nowMs() - hiddenAt;
    const auto ticking = QlsShowingTimer::getNumTicking();
    const auto hidden = measure (seconds);

    XMapWindow (display, xWindow);
    XSync (display, False);
    XCloseDisplay (display);

    const auto shownAt = nowMs();
    const auto back = pumpUntil ([qlsEditor]
        { return ! qlsEditor->isHiddenByHost(); },
        5.0);
    const auto backMs = nowMs() - shownAt;

    // The floors: the same span with the editor closed but its (empty) window still there, whose
    // own upkeep is JUCE's, and with neither, as the engine runs on its own.
    CpuSpan emptyWindow, closed;

    if (const auto problem = withEditorClosed ([&]
            { emptyWindow = measure (seconds); },
            true);
        problem.isNotEmpty())
        return problem;

    if (const auto problem = withEditorClosed ([&]
            { closed = measure (seconds); });
        problem.isNotEmpty())
        return problem;

    const auto span = " over " + juce::String (seconds, 0) + " s: ";
    note = "CPU time" + span + "shown and idle: " + describe (shown) + ";" + span + "hidden: " + describe (hidden) + ";" + span + "its window empty, the editor closed: " + describe (emptyWindow) + ";" + span + "with neither: " + describe (closed)
        + "; the editor saw its window go in " + milliseconds (noticedMs) + " (" + juce::String (ticking) + " of its timers ticking then) and come back in " + milliseconds (backMs);

    if (! noticed)
        return "the editor did not see its window go within 5 s";

    if (ticking != 0)
        return juce::String (ticking) + " of the editor's timers still ticked while it was hidden";

    if (! back)
        return "the editor did not come back within 5 s of its window showing again";

    return abandoned;
}
