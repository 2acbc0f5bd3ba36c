#pragma once

#include <functional>
#include <string>

struct _XDisplay; // Xlib's Display, kept out of this header: its macros clash with JUCE's names

namespace qls::test
{
    /** The system pointer of an X display, moved and clicked through the XTest extension as a
        user's hand would: the events come from the server, so grabs, drag sources and every
        other client see them as real input. It has its own connection to the display, apart
        from JUCE's. Any one thread at a time. */
    class XTestPointer
    {
    public:
        /** Connects to displayName (":5"), or to $DISPLAY when empty. */
        explicit XTestPointer (const std::string& displayName = {});
        ~XTestPointer();

        /** True when the display is open and has the XTest extension. */
        bool isReady() const noexcept { return display != nullptr && hasXTest; }

        /** Why it is not ready, empty when it is. */
        const std::string& getProblem() const noexcept { return problem; }

        /** Moves the pointer to a point of the screen (root window coordinates). */
        bool moveTo (int x, int y);

        /** Presses or releases a button (1: left) where the pointer is. */
        bool press (int button = 1);
        bool release (int button = 1);

        /** Where the server has the pointer now. */
        bool getPosition (int& x, int& y);

        /** Moves in `steps` equal steps from where the pointer is to (x, y), calling betweenSteps
            after each one. A drag source reads motion one event at a time, so a test passes a
            pause there that also lets its own message loop run. */
        bool moveInSteps (int x, int y, int steps, const std::function<void()>& betweenSteps);

        /** Press at (fromX, fromY), moveInSteps to (toX, toY), release. */
        bool drag (int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& betweenSteps);

    private:
        /** Sends what is queued and waits until the server has handled it, so that the event is
            on its way to the clients when a call returns. */
        bool sync();

        _XDisplay* display = nullptr;
        bool hasXTest = false;
        std::string problem;
    };
}
