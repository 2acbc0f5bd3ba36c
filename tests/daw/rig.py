"""What the real-DAW runners share: a virtual display with a window manager on it, the processes a
session starts (each in a process group of its own, all ended when the session ends), waits that
poll for a state, steps that print what they found and leave a picture of the whole screen, and
the run of a list of cases in which a failed case runs once more."""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

from PIL import Image

import xdesk

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RATE = 48000
# Our editor's size as it opens; its layout scales as a whole.
EDITOR_SIZE = (414, 736)
# Our own reviewed picture of the login form, where the runners find its fields.
LOGIN_SNAPSHOT = os.path.join(ROOT, "tests", "ui", "snapshots", "login-form.png")


class StepFailed(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_for(condition, seconds, poll=0.1):
    """Polls condition until it gives a true value or the time is up; returns its last value."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(poll)


class Rig:
    """One case's processes, display and steps; its pictures and logs go to `out`."""

    def __init__(self, name, out):
        self.name, self.out = name, out
        self.processes = []
        self.step_number = 0
        self.failures = []
        self.figures = {}
        # Where our editor is on the screen (x, y, w, h) once found, and what holds it, in words.
        self.editor_window = None
        self.host_window = "the host's window"

    def start(self, command, logname, env, **popen):
        logfile = open(os.path.join(self.out, logname), "w")
        p = subprocess.Popen(command, stdout=logfile, stderr=subprocess.STDOUT, env=env, start_new_session=True, **popen)
        self.processes.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processes):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)

    def start_display(self, size, env, window_manager=True):
        """Xvfb at the first free display number from :60 up (sets self.display and self.desk),
        and openbox on it unless window_manager is false; env is the window manager's
        environment, to which DISPLAY is added."""
        # A display number well above :0, which JUCE falls back to when a program has no DISPLAY:
        # other tests on the machine must never find this server and lose it when it ends.
        for number in range(60, 200):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            p = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % size, "-nolisten", "tcp"],
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.out, "xvfb.log"), "w"),
                                 start_new_session=True)
            if wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or p.poll() is not None, 10):
                if p.poll() is None:
                    self.processes.append(p)
                    self.display = ":%d" % number
                    break
            if p.poll() is None:
                p.kill()
                p.wait()
        else:
            raise StepFailed("no display number was free for Xvfb")
        self.desk = xdesk.Desk(self.display)
        # A window manager, as every producer has: it frames, places and focuses the windows.
        if window_manager:
            self.start(["openbox", "--sm-disable"], "openbox.log", env=dict(env, DISPLAY=self.display))
        time.sleep(1.0)

    def start_service(self, binary, library):
        """The local service on a free loopback port with data of its own in OUT/service; sets
        api_base, web_base and the demo subscriber's email and password."""
        data = os.path.join(self.out, "service")
        port_file = os.path.join(data, "port")
        os.makedirs(data)
        p = self.start([binary, "--port", "0", "--port-file", port_file, "--data", os.path.join(data, "data"),
                        "--library-folder", library, "--quiet"], "service.log", env=dict(os.environ))
        if not wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0 or p.poll() is not None, 300):
            raise StepFailed("the local service did not open its port")
        if p.poll() is not None:
            raise StepFailed("the local service did not start: " + open(os.path.join(self.out, "service.log")).read())
        port = open(port_file).read().strip()
        self.api_base = "http://127.0.0.1:%s/api/" % port
        self.web_base = "http://127.0.0.1:%s/" % port
        accounts = json.load(open(os.path.join(data, "data", "demo-accounts.json")))
        entries = accounts if isinstance(accounts, list) else accounts.get("accounts", [])
        chosen = [a for a in entries if a.get("email") == "subscriber@quillora.local"]
        if not chosen:
            raise StepFailed("no demo subscriber in demo-accounts.json")
        self.email, self.password = chosen[0]["email"], chosen[0]["password"]

    def point_plugin_at_service(self, home):
        """Settings in `home` that make the plug-in talk to this run's local service (as its
        development server) instead of the maker's; returns the path of the plug-in's log there."""
        app = os.path.join(home, ".config", "QuilloraLoopScout")
        os.makedirs(app, exist_ok=True)
        with open(os.path.join(app, "QuilloraLoopScout.settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                    '  <VALUE name="platformOverride" val="dev"/>\n'
                    '  <VALUE name="devApiBase" val="%s"/>\n'
                    '  <VALUE name="devWebBase" val="%s"/>\n</PROPERTIES>\n' % (self.api_base, self.web_base))
        return os.path.join(app, "Quillora.log")

    def plugin_log_text(self):
        try:
            with open(self.plugin_log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def logged(self, pattern, after=0):
        return re.search(pattern, self.plugin_log_text()[after:])

    def log_mark(self):
        return len(self.plugin_log_text())

    def at(self, point):
        """A point of our editor's 414 x 736 layout on the screen, at the editor's size now."""
        x, y, w, h = self.editor_window
        return x + point[0] * w / EDITOR_SIZE[0], y + point[1] * h / EDITOR_SIZE[1]

    def editor_in(self, window):
        """Our editor's own X window inside a host's window: the largest child of at least
        300 x 500, as (x, y, w, h) on the screen; None without one."""
        if window is None:
            return None
        best = None
        for child, (x, y, width, height) in self.desk.viewable_children(window):
            if width >= 300 and height >= 500 and (best is None or width * height > best[2] * best[3]):
                best = (x, y, width, height)
        return best

    def check_login_panel(self):
        """Our editor, as find_editor sees it in the host's window, at 414 x 736 on the login
        panel, whose form looks as in our login snapshot."""
        geometry = self.find_editor()
        self.editor_window = geometry
        x, y, w, h = geometry
        if (w, h) != EDITOR_SIZE:
            raise StepFailed("our editor is %d x %d in %s, not 414 x 736" % (w, h, self.host_window))
        if not wait_for(lambda: self.logged(r"UI Panel change - old:\d+ new:9"), 20):
            raise StepFailed("the login panel was not shown")
        time.sleep(1.0)
        picture = self.desk.grab(geometry)
        if xdesk.spread(picture) < 10:
            raise StepFailed("our editor's picture is blank")
        reference = Image.open(LOGIN_SNAPSHOT).convert("RGB")
        reference = reference.resize(EDITOR_SIZE) if reference.size != EDITOR_SIZE else reference
        # The fields and the button of the form.
        email, password, button = login_layout()
        area = (40, email[1] - 30, 374, button[1] + 30)
        difference = xdesk.mean_difference(picture.crop(area), reference.crop(area))
        self.figures["login_difference"] = difference
        if difference > 12:
            raise StepFailed("the login panel differs from our login snapshot by %.1f per channel" % difference)
        return "our editor at %d x %d at (%d, %d) in %s; the form differs from our snapshot by %.1f per channel" % (
            w, h, x, y, self.host_window, difference)

    def type_and_login(self):
        """The demo subscriber's address and password typed on the keyboard into our form, and its
        button clicked: the recording panel follows."""
        email, password, button = login_layout()
        before = self.desk.grab(self.editor_window)
        self.desk.click(*self.at(email))
        time.sleep(0.3)
        self.desk.type(self.email)
        self.desk.click(*self.at(password))
        time.sleep(0.3)
        self.desk.type(self.password)
        time.sleep(0.8)
        after = self.desk.grab(self.editor_window)
        field = (90, email[1] - 15, 330, email[1] + 15)
        changed = xdesk.mean_difference(before.crop(field), after.crop(field))
        after.save(os.path.join(self.out, "typed.png"))
        if changed < 2:
            raise StepFailed("the typed address did not appear in our e-mail field (change %.2f)" % changed)
        mark = self.log_mark()
        self.desk.click(*self.at(button))
        if not wait_for(lambda: self.logged(r"UI Panel change - old:9 new:1", mark), 30):
            raise StepFailed("the login did not reach the recording panel")
        return "typed %d characters of address and the password; the field changed by %.1f; logged in, the recording panel shows" % (
            len(self.email), changed)

    def editor_picture(self, area=None):
        """Our editor on the screen, or an area of its 414 x 736 layout at that size."""
        x, y, w, h = self.editor_window
        picture = self.desk.grab(self.editor_window)
        if area is None:
            return picture
        sx, sy = w / EDITOR_SIZE[0], h / EDITOR_SIZE[1]
        return picture.crop((round(area[0] * sx), round(area[1] * sy), round(area[2] * sx), round(area[3] * sy))).resize(
            (area[2] - area[0], area[3] - area[1]))

    def run_case(self, body, before_stop=None):
        """Runs body() (the case's set-up and steps) in an empty OUT, then before_stop() if given
        and ends every process the case started; OUT/figures.json keeps the case's figures, which
        the step lines say in words, for comparing runs. Returns whether every step passed."""
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        try:
            body()
        except StepFailed as e:
            log("[%s] stopped: %s" % (self.name, e))
            if not self.failures:
                self.failures.append(str(e))
        finally:
            if before_stop:
                before_stop()
            self.stop_all()
            with open(os.path.join(self.out, "figures.json"), "w") as f:
                json.dump(self.figures, f, indent=1, sort_keys=True)
        return not self.failures

    def step(self, name, action):
        """Runs one step: prints its line, leaves OUT/NN-name.png, raises StepFailed on failure."""
        self.step_number += 1
        started = time.monotonic()
        label = "%02d-%s" % (self.step_number, name)
        try:
            found = action()
            status = "ok"
        except StepFailed as e:
            found, status = str(e), "FAILED"
            self.failures.append(label)
        try:
            self.desk.grab().save(os.path.join(self.out, label + ".png"))
        except Exception:  # noqa: BLE001 - a picture that cannot be taken must not hide the step's result
            pass
        log("[%s %s] %s %s (%.1f s): %s" % (self.name, label, status, name, time.monotonic() - started, found))
        if status != "ok":
            raise StepFailed(label + ": " + found)


def login_layout():
    """The centres of the e-mail field, the password field and the login button in our login
    snapshot: down a line left of the texts, the first two bands of the fields' shade and the first white band
    below them that is as tall as a field."""
    picture = Image.open(LOGIN_SNAPSHOT).convert("RGB").resize(EDITOR_SIZE)
    bands, start, kind = [], None, None
    for y in range(picture.height + 1):
        if y < picture.height:
            r, g, b = picture.getpixel((300, y))
            level = (r + g + b) // 3
            now = "white" if level > 200 else ("field" if level > 50 else None)
        else:
            now = None
        if now != kind:
            if kind is not None and y - start >= 30:
                bands.append((kind, start, y))
            start, kind = y, now
    fields = [(a + b) // 2 for k, a, b in bands if k == "field"]
    buttons = [(a + b) // 2 for k, a, b in bands if k == "white" and len(fields) >= 2 and a > fields[1]]
    if len(fields) < 2 or not buttons:
        raise StepFailed("the login snapshot does not show two fields and a button: %s" % bands)
    x = EDITOR_SIZE[0] // 2
    return (x, fields[0]), (x, fields[1]), (x, buttons[0])


def added_sound(recorded, dry, skip=RATE // 10, tail=RATE // 5, block=480):
    """What a host's output adds to the sound that went in (the plug-in passes its input through
    exactly): the first sample of a block of 10 ms whose difference is loud, how many such blocks
    there are, and the difference from that sample on. The first `skip` and the last `tail`
    samples are left out (a host may fade as its transport starts and stops)."""
    n = min(len(dry), len(recorded)) - tail
    onset, loud = None, 0
    for start in range(skip, n - block, block):
        energy = sum((recorded[i] - dry[i]) ** 2 for i in range(start, start + block, 4)) / (block / 4)
        if energy > 1e-5:
            loud += 1
            if onset is None:
                onset = start
    if onset is None:
        return None, 0, []
    return onset, loud, [recorded[i] - dry[i] for i in range(onset, n)]


def lv2_host_arguments(name, description, programs, packages):
    """The command line of a runner that loads the LV2 bundle in a JACK host: the build, the
    pictures' folder, the bundle and the loop library; exits when a part is missing."""
    import argparse
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--out", default=os.path.join(ROOT, "out", name))
    parser.add_argument("--bundle", help="the LV2 bundle (default: the build's)")
    parser.add_argument("--library", help="the local service's loop library folder")
    args = parser.parse_args()
    args.bundle = args.bundle or os.path.join(args.build, "source", "QlsPlugin_artefacts", "Release", "LV2", "QuilloraLoopScout.lv2")
    args.service = os.path.join(args.build, "server", "source", "quillora-service")
    for path in (args.bundle, args.service):
        if not os.path.exists(path):
            sys.exit("%s_session: %s is missing; build it first" % (name, path))
    for program in programs:
        if shutil.which(program) is None:
            sys.exit("%s_session: %s is missing; scripts/install-deps installs %s" % (name, program, packages))
    return args


def with_private_shm():
    """Runs this program again in a mount namespace of its own with an empty /dev/shm, unless it
    runs there already. JACK keeps a registry of servers in /dev/shm with room for eight; an entry
    of a server that ended without removing it is taken back only by a server of the same name, so
    servers of other names (other runs, other users of the machine) fill it up for good. In a /dev/shm
    of the runner's own the registry starts empty and goes when the runner ends."""
    if os.environ.get("QLS_PRIVATE_SHM") == "1":
        return
    os.environ["QLS_PRIVATE_SHM"] = "1"
    script = 'mount -t tmpfs -o size=256m,mode=1777 qls-shm /dev/shm && exec "$0" "$@"'
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                          sys.executable] + sys.argv)


class JackHost(Rig):
    """A case whose host plays through a JACK server of its own on the dummy driver, with LV2
    bundles found in the case's home (self.home) and that home as the host's."""

    def __init__(self, name, out, jack_name):
        super().__init__(name, out)
        self.home = os.path.join(out, "home")
        self.jack_name = jack_name

    def env(self, extra=None):
        h = self.home
        e = dict(os.environ)
        e.update({
            "HOME": h,
            "XDG_CONFIG_HOME": os.path.join(h, ".config"),
            "XDG_CACHE_HOME": os.path.join(h, ".cache"),
            "XDG_DATA_HOME": os.path.join(h, ".local", "share"),
            "LV2_PATH": os.path.join(h, ".lv2"),
            "JACK_DEFAULT_SERVER": self.jack_name,
            "JACK_NO_AUDIO_RESERVATION": "1",
            # A JACK client that finds no server must not start one of its own.
            "JACK_NO_START_SERVER": "1",
        })
        e.pop("SESSION_MANAGER", None)
        if extra:
            e.update(extra)
        return e

    def start(self, command, logname, env=None, **popen):
        return super().start(command, logname, env or self.env(), **popen)

    def jack(self, *command, timeout=20):
        """A JACK tool's run against this case's server."""
        return subprocess.run(list(command), env=self.env(), capture_output=True, text=True, timeout=timeout)

    def start_jack(self):
        self.start(["jackd", "--no-realtime", "-n", self.jack_name, "-d", "dummy", "-r", str(RATE), "-p", "1024"], "jackd.log")
        if not wait_for(lambda: self.jack("jack_lsp").returncode == 0, 20, 0.5):
            raise StepFailed("the JACK server did not start: " + open(os.path.join(self.out, "jackd.log")).read()[-500:])

    def install_bundle(self, bundle):
        """The LV2 bundle in the home's LV2 folder, and the plug-in pointed at this run's service."""
        shutil.copytree(bundle, os.path.join(self.home, ".lv2", "QuilloraLoopScout.lv2"), symlinks=True)
        self.plugin_log = self.point_plugin_at_service(self.home)


def run_cases(names, make_session, why_again):
    """Runs make_session(name).run() for each name; a case that fails runs once more (why_again
    says why a host run from outside may fail once), its first run's folder kept beside it as
    OUT-first-run. Returns one line per case and whether all passed."""
    results = []
    for name in names:
        session = make_session(name)
        ok = session.run()
        first_failures = []
        if not ok:
            first_failures = session.failures
            log("[%s] failed at %s; running the case once more (%s; the first run's pictures: %s-first-run)" % (
                session.name, ", ".join(first_failures), why_again, session.out))
            shutil.rmtree(session.out + "-first-run", ignore_errors=True)
            shutil.move(session.out, session.out + "-first-run")
            session = make_session(name)
            ok = session.run()
        retried = " on its second run (the first failed at %s)" % ", ".join(first_failures) if first_failures else ""
        results.append("%s %s%s%s" % (session.name, "passed" if ok else "FAILED",
                                      "" if ok else " (" + ", ".join(session.failures) + ")", retried))
    return results, all(" passed" in r for r in results)


# Envelope frames of 10 ms at the sessions' rate.
FRAME = RATE // 100


def envelope(samples):
    """Energy per 10 ms frame."""
    return [sum(v * v for v in samples[i:i + FRAME:4]) for i in range(0, len(samples) - FRAME + 1, FRAME)]


def read_wav(path, channel=0):
    """One channel (the first by default) of a WAV file of 32-bit floats or 16/24-bit integers, as
    floats."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise StepFailed("not a WAV file: " + path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise StepFailed("a WAV file without format or data: " + path)
    tag, channels, _, _, _, bits = fmt
    width = bits // 8
    frame = width * channels
    count = len(samples) // frame
    if bits == 32 and tag in (3, 0xFFFE):
        values = struct.unpack("<%df" % (count * channels), samples[:count * frame])
        return list(values[channel::channels])
    if bits == 16:
        values = struct.unpack("<%dh" % (count * channels), samples[:count * frame])
        return [v / 32768.0 for v in values[channel::channels]]
    if bits == 24:
        out = []
        for i in range(count):
            b = samples[i * frame + channel * width:i * frame + channel * width + 3]
            out.append(int.from_bytes(b, "little", signed=True) / 8388608.0)
        return out
    raise StepFailed("a WAV format the runner does not read (%d bits, tag %d): %s" % (bits, tag, path))
