"""The X display as a producer's hands and eyes see it: windows found by their titles, the
system pointer and keyboard driven through the XTest extension (the server sends the events,
so every client, grabs and drag sources included, takes them as real input), and pictures of
the screen as the server holds it."""

import time

from PIL import Image, ImageChops, ImageStat
from Xlib import X, XK, display as xdisplay
from Xlib.error import BadWindow, XError
from Xlib.ext import xtest


class Desk:
    def __init__(self, name):
        self.d = xdisplay.Display(name)
        if not self.d.has_extension("XTEST"):
            raise RuntimeError("the display has no XTest extension")
        self.root = self.d.screen().root

    # ---------------------------------------------------------------- windows
    def _title(self, w):
        try:
            name = w.get_full_text_property(self.d.intern_atom("_NET_WM_NAME"))
            return name or w.get_wm_name() or ""
        except (BadWindow, XError):
            return ""

    def windows(self):
        """Every window of the display, depth first, with its title."""
        found, stack = [], [self.root]
        while stack:
            w = stack.pop()
            try:
                children = w.query_tree().children
            except (BadWindow, XError):
                continue
            for c in children:
                found.append(c)
                stack.append(c)
        return found

    def find(self, predicate):
        for w in self.windows():
            title = self._title(w)
            if title and predicate(title):
                try:
                    if w.get_attributes().map_state == X.IsViewable:
                        return w
                except (BadWindow, XError):
                    continue
        return None

    def geometry(self, w):
        """(x, y, width, height) of a window on the screen."""
        g = w.get_geometry()
        t = self.root.translate_coords(w, 0, 0)
        return t.x, t.y, g.width, g.height

    def viewable_children(self, w):
        """The mapped windows under w, depth first, each with its screen geometry."""
        out, stack = [], [w]
        while stack:
            cur = stack.pop()
            try:
                kids = cur.query_tree().children
            except (BadWindow, XError):
                continue
            for c in kids:
                try:
                    if c.get_attributes().map_state != X.IsViewable:
                        continue
                    out.append((c, self.geometry(c)))
                except (BadWindow, XError):
                    continue
                stack.append(c)
        return out

    # ---------------------------------------------------------------- pointer
    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        self.d.sync()

    def press(self, button=1):
        xtest.fake_input(self.d, X.ButtonPress, button)
        self.d.sync()

    def release(self, button=1):
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def click(self, x, y, button=1, double=False):
        self.move(x, y)
        time.sleep(0.15)
        for i in range(2 if double else 1):
            self.press(button)
            time.sleep(0.05)
            self.release(button)
            time.sleep(0.08)

    def drag(self, x0, y0, x1, y1, steps=40, pause=0.03, hold=0.3):
        """Press at (x0, y0), move in steps, release at (x1, y1): a drag by hand."""
        self.move(x0, y0)
        time.sleep(0.2)
        self.press()
        time.sleep(hold)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
            time.sleep(pause)
        time.sleep(0.4)
        self.release()

    # ---------------------------------------------------------------- keyboard
    def _keycode(self, keysym):
        code = self.d.keysym_to_keycode(keysym)
        if code == 0:
            raise RuntimeError("no key for keysym %r" % keysym)
        return code

    def _shifted(self, keysym):
        """True when keysym sits on its key's shifted level."""
        code = self._keycode(keysym)
        return self.d.keycode_to_keysym(code, 0) != keysym and self.d.keycode_to_keysym(code, 1) == keysym

    def key(self, combo):
        """A key or a chord of keys, in xdotool's spelling: "space", "ctrl+s", "alt+F4"."""
        names = combo.split("+")
        aliases = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L"}
        codes = [self._keycode(XK.string_to_keysym(aliases.get(n, n))) for n in names]
        for c in codes:
            xtest.fake_input(self.d, X.KeyPress, c)
            self.d.sync()
            time.sleep(0.02)
        for c in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, c)
            self.d.sync()
            time.sleep(0.02)

    def type(self, text, pause=0.04):
        shift = self._keycode(XK.string_to_keysym("Shift_L"))
        special = {" ": "space", "@": "at", ".": "period", "-": "minus", "_": "underscore", "+": "plus", "!": "exclam",
                   "#": "numbersign", "$": "dollar", "%": "percent", "&": "ampersand", "*": "asterisk", "/": "slash",
                   ":": "colon", "=": "equal", "?": "question", "~": "asciitilde", ",": "comma"}
        for ch in text:
            keysym = XK.string_to_keysym(special.get(ch, ch))
            if keysym == 0:
                raise RuntimeError("cannot type %r" % ch)
            code = self._keycode(keysym)
            shifted = self._shifted(keysym)
            if shifted:
                xtest.fake_input(self.d, X.KeyPress, shift)
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
            if shifted:
                xtest.fake_input(self.d, X.KeyRelease, shift)
            self.d.sync()
            time.sleep(pause)

    # ---------------------------------------------------------------- pictures
    def grab(self, area=None):
        """A picture of an area (x, y, w, h) of the screen, the whole screen by default."""
        g = self.root.get_geometry()
        x, y, w, h = area or (0, 0, g.width, g.height)
        x, y = max(0, x), max(0, y)
        w, h = min(w, g.width - x), min(h, g.height - y)
        raw = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        return Image.frombytes("RGB", (w, h), raw.data, "raw", "BGRX")


def spread(image):
    """The largest standard deviation of the picture's channels: near 0 for a blank one."""
    return max(ImageStat.Stat(image).stddev)


def mean_difference(a, b):
    """Mean absolute difference per channel value (0 to 255) of two pictures of one size."""
    return sum(ImageStat.Stat(ImageChops.difference(a.convert("RGB"), b.convert("RGB"))).mean) / 3.0


def aligned_difference(a, b, reach=6):
    """mean_difference of two pictures of one size at the shift of up to `reach` pixels each way
    that makes them agree best (an embedded window's origin may move by a few pixels when a host
    makes it anew), and that shift."""
    a, b = a.convert("RGB"), b.convert("RGB")
    w, h = a.size
    best = None
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            box_a = (max(0, dx), max(0, dy), w + min(0, dx), h + min(0, dy))
            box_b = (max(0, -dx), max(0, -dy), w + min(0, -dx), h + min(0, -dy))
            d = mean_difference(a.crop(box_a), b.crop(box_b))
            if best is None or d < best[0]:
                best = (d, (dx, dy))
    return best
