#if defined(__linux__) || defined(__FreeBSD__)
// JUCE's own connection to the X server and its loaded Xlib functions, rather than a second
// connection of ours: the focus request then goes in order with everything JUCE sends.
# define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "ui/QlsClickFocus.h"

QlsClickFocus::QlsClickFocus (juce::Component& editorToWatch)
    : editor (editorToWatch)
{
    editor.addMouseListener (this, true);
}

QlsClickFocus::~QlsClickFocus()
{
    stopTimer();
    editor.removeMouseListener (this);
}

void QlsClickFocus::takeWindowFocus (juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return;

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // CurrentTime: the request belongs to the click being handled now.
    juce::X11Symbols::getInstance()->xSetInputFocus (windowSystem->getDisplay(), window, RevertToParent, CurrentTime);
    juce::X11Symbols::getInstance()->xSync (windowSystem->getDisplay(), False);
#else
    juce::ignoreUnused (component);
#endif
}

void QlsClickFocus::focus (juce::Component& target)
{
    takeWindowFocus (target);
    target.grabKeyboardFocus();
}

void QlsClickFocus::mouseDown (const juce::MouseEvent& e)
{
    auto* target = e.eventComponent;

    while (target != nullptr && target != &editor && ! target->getWantsKeyboardFocus())
        target = target->getParentComponent();

    if (target == nullptr || target == &editor || ! target->isShowing())
    {
        clicked = nullptr;
        stopTimer();
        return;
    }

    clicked = target;
    stopTimer();
}

void QlsClickFocus::mouseUp (const juce::MouseEvent&)
{
    // Once the click is over: the window manager answers its press by moving the input focus
    // to the host's frame and back, and JUCE gives the keyboard, when the focus comes back, to
    // the control that had it before.
    auto* target = clicked.getComponent();

    if (target == nullptr || ! target->isShowing())
        return;

    checksLeft = rechecks;
    startTimer (recheckMs);

    if (! target->hasKeyboardFocus (false))
        focus (*target);
}

void QlsClickFocus::timerCallback()
{
    auto* target = clicked.getComponent();

    if (target == nullptr || ! target->isShowing() || --checksLeft < 0)
    {
        clicked = nullptr;
        stopTimer();
        return;
    }

    // The focus may come back after the click was handled: the clicked control takes the
    // keyboard again whenever it lost it within these few checks.
    if (! target->hasKeyboardFocus (false))
        focus (*target);
}
