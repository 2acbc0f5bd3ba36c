/*
 * Drives an X display's pointer with synthetic input over a connection of its own. The constructor
 * opens the display and looks for XTest; if either fails it records a problem, and the moves and
 * clicks then return false. Each fake event is followed by a sync, so requests reach the server in
 * call order. drag and moveInSteps are built from these single actions, with a callback between
 * them that gives the receiving side time to react.
 */
#include "XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace qls::test
{
    XTestPointer::XTestPointer (const std::string& displayName)
    {
        display = XOpenDisplay (displayName.empty() ? nullptr : displayName.c_str());

        if (display == nullptr)
        {
            problem = "cannot open the display \"" + displayName + "\"";
            return;
        }

        // The query needs somewhere to write these four values; only its result is used.
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) == True;

        if (! hasXTest)
            problem = "the display has no XTest extension";
        else
            // A client that grabs the whole server must not hold our input back until it lets go.
            XTestGrabControl (display, True);
    }

    XTestPointer::~XTestPointer()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // False keeps events that have already arrived in the queue instead of discarding them.
    bool XTestPointer::sync()
    {
        return XSync (display, False) != 0;
    }

    bool XTestPointer::moveTo (int x, int y)
    {
        if (! isReady())
            return false;

        // Screen -1: the screen the pointer is on now; there is only one under Xvfb.
        return XTestFakeMotionEvent (display, -1, x, y, CurrentTime) != 0 && sync();
    }

    bool XTestPointer::press (int button)
    {
        return isReady() && XTestFakeButtonEvent (display, (unsigned) button, True, CurrentTime) != 0 && sync();
    }

    bool XTestPointer::release (int button)
    {
        return isReady() && XTestFakeButtonEvent (display, (unsigned) button, False, CurrentTime) != 0 && sync();
    }

    // Needs only the open display, not XTest. The result is false when the pointer is on another
    // screen than the default one.
    bool XTestPointer::getPosition (int& x, int& y)
    {
        if (display == nullptr)
            return false;

        Window root = 0, child = 0;
        int winX = 0, winY = 0;
        unsigned int mask = 0;
        return XQueryPointer (display, DefaultRootWindow (display), &root, &child, &x, &y, &winX, &winY, &mask) == True;
    }

    bool XTestPointer::moveInSteps (int x, int y, int steps, const std::function<void()>& betweenSteps)
    {
        int startX = 0, startY = 0;

        if (! getPosition (startX, startY))
            return false;

        // Zero or negative counts become a single jump, which also keeps the division below valid.
        steps = steps < 1 ? 1 : steps;

        for (int i = 1; i <= steps; ++i)
        {
            // Each point is computed from the start, so rounding errors do not add up, and the
            // last step has t = 1 and lands exactly on the target. From 10 to 20 in 4 steps, x
            // goes 13, 15, 18, 20.
            const auto t = (double) i / steps;

            if (! moveTo ((int) std::lround (startX + (x - startX) * t), (int) std::lround (startY + (y - startY) * t)))
                return false;

            if (betweenSteps)
                betweenSteps();
        }

        return true;
    }

    // The callback runs after the first move and again after the press, so the program under the
    // pointer can handle each before motion begins.
    bool XTestPointer::drag (int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& betweenSteps)
    {
        if (! moveTo (fromX, fromY))
            return false;

        if (betweenSteps)
            betweenSteps();

        if (! press())
            return false;

        if (betweenSteps)
            betweenSteps();

        // Kept in a variable so that release() can stand first in the return; the other way round,
        // a failed move would short-circuit past it.
        const auto moved = moveInSteps (toX, toY, steps, betweenSteps);
        // Released even after a failed move, so that no button stays down on the display.
        return release() && moved;
    }
}
