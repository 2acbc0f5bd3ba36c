// QlsDropTarget: a window that accepts one file drop over X11's drag-and-drop protocol (XDND) and
// prints what it received, one URI a line, on stdout. It is the stand-in for a DAW's arrangement
// in the tests: the plug-in's drag-out ends in a real drop on a real window of another program.
//
//     QlsDropTarget [--x X] [--y Y] [--width W] [--height H] [--timeout-seconds S]
//
// Exit codes: 0 after a drop whose data arrived, 1 for a drop without usable data, 2 when the
// time-out passed without a drop, 3 when no display or window could be had. stderr says "ready"
// once the window is mapped and advertises itself, so that a test knows when to start dragging.
//
// Plain Xlib and no toolkit on purpose: the test then proves the plug-in speaks the protocol as
// any other program understands it, not merely as another JUCE window does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Options
    {
        int x = 0, y = 0, width = 400, height = 300;
        double timeoutSeconds = 30.0;
    };

    bool parseOptions (int argc, char** argv, Options& options)
    {
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const std::string name = argv[i];
            const char* value = argv[i + 1];

            if (name == "--x")
                options.x = std::atoi (value);
            else if (name == "--y")
                options.y = std::atoi (value);
            else if (name == "--width")
                options.width = std::atoi (value);
            else if (name == "--height")
                options.height = std::atoi (value);
            else if (name == "--timeout-seconds")
                options.timeoutSeconds = std::atof (value);
            else
                return false;
        }

        return argc % 2 == 1 && options.width > 0 && options.height > 0 && options.timeoutSeconds > 0.0;
    }

    /** Every atom the protocol uses, interned once. */
    struct Atoms
    {
        explicit Atoms (Display* d)
            : aware (XInternAtom (d, "XdndAware", False)),
              enter (XInternAtom (d, "XdndEnter", False)),
              position (XInternAtom (d, "XdndPosition", False)),
              status (XInternAtom (d, "XdndStatus", False)),
              leave (XInternAtom (d, "XdndLeave", False)),
              drop (XInternAtom (d, "XdndDrop", False)),
              finished (XInternAtom (d, "XdndFinished", False)),
              selection (XInternAtom (d, "XdndSelection", False)),
              typeList (XInternAtom (d, "XdndTypeList", False)),
              actionCopy (XInternAtom (d, "XdndActionCopy", False)),
              uriList (XInternAtom (d, "text/uri-list", False)),
              plainText (XInternAtom (d, "text/plain", False)),
              plainTextUtf8 (XInternAtom (d, "text/plain;charset=utf-8", False)),
              property (XInternAtom (d, "QLS_DROP_DATA", False))
        {
        }

        Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy;
        Atom uriList, plainText, plainTextUtf8, property;
    };

    class DropTarget
    {
    public:
        DropTarget (Display* d, const Options& o)
            : display (d),
              atoms (d),
              options (o)
        {
        }

        bool open()
        {
            const auto screen = DefaultScreen (display);
            window = XCreateSimpleWindow (display, RootWindow (display, screen), options.x, options.y, (unsigned) options.width,
                (unsigned) options.height, 0, BlackPixel (display, screen), WhitePixel (display, screen));

            if (window == 0)
                return false;

            XStoreName (display, window, "Qls drop target");

            // A window manager, where one runs, places the window where the test expects it only
            // when the position is marked as the user's choice.
            XSizeHints hints {};
            hints.flags = USPosition | USSize;
            hints.x = options.x;
            hints.y = options.y;
            hints.width = options.width;
            hints.height = options.height;
            XSetWMNormalHints (display, window, &hints);

            // A drag source looks for this property on the window under the pointer; without it
            // we are never offered the drag. Version 5 is the newest the protocol defines.
            const long version = 5;
            XChangeProperty (display, window, atoms.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&version), 1);

            XSelectInput (display, window, StructureNotifyMask);
            XMapRaised (display, window);

            // The source only finds a mapped window, so "ready" waits for the server to say so.
            for (;;)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == MapNotify && event.xmap.window == window)
                    break;
            }

            std::fprintf (stderr, "QlsDropTarget: ready, window 0x%lx at %d,%d size %dx%d\n", (unsigned long) window, options.x, options.y,
                options.width, options.height);
            std::fflush (stderr);
            return true;
        }

        /** Handles events until a drop has been dealt with or the time-out passes; the exit code. */
        int run()
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (options.timeoutSeconds);

            while (! done)
            {
                while (! done && XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                    handle (event);
                }

                if (done)
                    break;

                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

                if (left <= 0)
                {
                    std::fprintf (stderr, "QlsDropTarget: no drop within %g s\n", options.timeoutSeconds);
                    return 2;
                }

                pollfd fd { ConnectionNumber (display), POLLIN, 0 };
                poll (&fd, 1, (int) std::min<long long> (left, 200));
            }

            return exitCode;
        }

    private:
        void handle (const XEvent& event)
        {
            if (event.type == ClientMessage)
            {
                const auto& message = event.xclient;

                if (message.message_type == atoms.enter)
                    handleEnter (message);
                else if (message.message_type == atoms.position)
                    handlePosition (message);
                else if (message.message_type == atoms.leave)
                    reset();
                else if (message.message_type == atoms.drop)
                    handleDrop (message);
            }
            else if (event.type == SelectionNotify && event.xselection.requestor == window)
            {
                handleSelection (event.xselection);
            }
        }

        void reset()
        {
            source = 0;
            chosenType = 0;
        }

        void handleEnter (const XClientMessageEvent& message)
        {
            reset();
            source = (Window) message.data.l[0];
            sourceVersion = (int) (((unsigned long) message.data.l[1] >> 24) & 0xff);

            // Up to three types travel in the message itself; a source with more sets bit 0 and
            // lists them all on its window instead.
            std::vector<Atom> offered;

            if ((message.data.l[1] & 1) != 0)
            {
                offered = readTypeList (source);
            }
            else
            {
                for (int i = 2; i < 5; ++i)
                    if (message.data.l[i] != 0)
                        offered.push_back ((Atom) message.data.l[i]);
            }

            chosenType = chooseType (offered);
            std::fprintf (stderr, "QlsDropTarget: drag entered from 0x%lx (version %d, %zu types, %s)\n", (unsigned long) source, sourceVersion,
                offered.size(), chosenType != 0 ? "accepted" : "nothing we read");
            std::fflush (stderr);
        }

        std::vector<Atom> readTypeList (Window from)
        {
            std::vector<Atom> types;
            Atom actualType = 0;
            int actualFormat = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;

            if (XGetWindowProperty (display, from, atoms.typeList, 0, 1024, False, XA_ATOM, &actualType, &actualFormat, &count, &remaining, &data) == Success
                && data != nullptr)
            {
                if (actualType == XA_ATOM && actualFormat == 32)
                    for (unsigned long i = 0; i < count; ++i)
                        types.push_back (reinterpret_cast<const Atom*> (data)[i]); // format 32 arrives as longs

                XFree (data);
            }

            return types;
        }

        /** A list of URIs when the source has one; its plain text otherwise (a source dragging
            text rather than files), whose lines are printed as they are. */
        Atom chooseType (const std::vector<Atom>& offered) const
        {
            for (const auto wanted : { atoms.uriList, atoms.plainTextUtf8, atoms.plainText })
                for (const auto type : offered)
                    if (type == wanted)
                        return type;

            return 0;
        }

        void handlePosition (const XClientMessageEvent& message)
        {
            if ((Window) message.data.l[0] != source)
                return;

            // Every position is answered: a source sends the next one only after our status, and
            // drops only when the last status accepted. Bit 1 asks for positions all over the
            // window rather than naming a rectangle where the answer stays the same.
            XClientMessageEvent status {};
            status.type = ClientMessage;
            status.display = display;
            status.window = source;
            status.message_type = atoms.status;
            status.format = 32;
            status.data.l[0] = (long) window;
            status.data.l[1] = (chosenType != 0 ? 1 : 0) | 2;
            status.data.l[4] = chosenType != 0 ? (long) atoms.actionCopy : 0;
            send (status);
        }

        void handleDrop (const XClientMessageEvent& message)
        {
            if ((Window) message.data.l[0] != source)
                return;

            if (chosenType == 0)
            {
                finish (false);
                exitCode = 1;
                done = true;
                return;
            }

            // The data stays with the source until asked for: the selection is converted into a
            // property of our window, and SelectionNotify says when it is there. The drop's
            // timestamp names the selection ownership that belongs to this drag.
            XConvertSelection (display, atoms.selection, chosenType, atoms.property, window, (Time) message.data.l[2]);
            XFlush (display);
        }

        void handleSelection (const XSelectionEvent& event)
        {
            std::string data;

            if (event.property != 0)
                data = readProperty (event.property);

            const auto lines = splitLines (data);

            for (const auto& line : lines)
                std::fprintf (stdout, "%s\n", line.c_str());

            std::fflush (stdout);

            finish (! lines.empty());
            exitCode = lines.empty() ? 1 : 0;
            done = true;
        }

        /** The converted data. Transfers in pieces (INCR) are not read: a list of a few URIs
            fits one property many times over. */
        std::string readProperty (Atom property)
        {
            std::string data;

            for (;;)
            {
                Atom actualType = 0;
                int actualFormat = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* chunk = nullptr;

                // Offsets count 32-bit units; the data is 8-bit text.
                if (XGetWindowProperty (display, window, property, (long) (data.size() / 4), 65536, False, AnyPropertyType, &actualType,
                        &actualFormat, &count, &remaining, &chunk)
                        != Success
                    || chunk == nullptr)
                    break;

                if (actualFormat == 8)
                    data.append (reinterpret_cast<const char*> (chunk), count);

                XFree (chunk);

                if (remaining == 0 || actualFormat != 8)
                    break;
            }

            XDeleteProperty (display, window, property);
            return data;
        }

        /** The lines of a URI list (CR LF between them, though LF alone is common), without
            the comment lines the list format allows. */
        static std::vector<std::string> splitLines (const std::string& text)
        {
            std::vector<std::string> lines;
            size_t start = 0;

            while (start < text.size())
            {
                auto end = text.find ('\n', start);
                if (end == std::string::npos)
                    end = text.size();

                auto line = text.substr (start, end - start);
                while (! line.empty() && (line.back() == '\r' || line.back() == '\0'))
                    line.pop_back();

                if (! line.empty() && line[0] != '#')
                    lines.push_back (line);

                start = end + 1;
            }

            return lines;
        }

        void finish (bool accepted)
        {
            // Until this arrives the source keeps its data and may keep the user waiting; from
            // version 5 on it also learns whether and how the drop was taken.
            XClientMessageEvent finished {};
            finished.type = ClientMessage;
            finished.display = display;
            finished.window = source;
            finished.message_type = atoms.finished;
            finished.format = 32;
            finished.data.l[0] = (long) window;
            finished.data.l[1] = accepted ? 1 : 0;
            finished.data.l[2] = accepted ? (long) atoms.actionCopy : 0;
            send (finished);
            XSync (display, False);
        }

        void send (XClientMessageEvent& message)
        {
            XSendEvent (display, message.window, False, NoEventMask, reinterpret_cast<XEvent*> (&message));
            XFlush (display);
        }

        Display* display;
        Atoms atoms;
        Options options;
        Window window = 0, source = 0;
        int sourceVersion = 0;
        Atom chosenType = 0;
        bool done = false;
        int exitCode = 1;
    };
}

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: QlsDropTarget [--x X] [--y Y] [--width W] [--height H] [--timeout-seconds S]\n");
        return 3;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "QlsDropTarget: cannot open the display \"%s\"\n", std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "");
        return 3;
    }

    int code = 3;
    {
        DropTarget target (display, options);

        if (target.open())
            code = target.run();
        else
            std::fprintf (stderr, "QlsDropTarget: cannot make a window\n");
    }

    XCloseDisplay (display);
    return code;
}
