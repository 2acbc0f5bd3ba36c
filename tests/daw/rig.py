"""What the real-DAW runners share: a virtual display with a window manager on it, the processes a
session starts (each in a process group of its own, all ended when the session ends), waits that
poll for a state, steps that print what they found and leave a picture of the whole screen, and
the run of a list of cases in which a failed case runs once more."""

import json
import os
import shutil
import signal
import struct
import subprocess
import time

import xdesk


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

    def start(self, command, logname, env):
        logfile = open(os.path.join(self.out, logname), "w")
        p = subprocess.Popen(command, stdout=logfile, stderr=subprocess.STDOUT, env=env, start_new_session=True)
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
FRAME = 48000 // 100


def envelope(samples):
    """Energy per 10 ms frame."""
    return [sum(v * v for v in samples[i:i + FRAME:4]) for i in range(0, len(samples) - FRAME + 1, FRAME)]


def read_wav(path):
    """The first channel of a WAV file of 32-bit floats or 16/24-bit integers, as floats."""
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
        return list(values[::channels])
    if bits == 16:
        values = struct.unpack("<%dh" % (count * channels), samples[:count * frame])
        return [v / 32768.0 for v in values[::channels]]
    if bits == 24:
        out = []
        for i in range(count):
            b = samples[i * frame:i * frame + 3]
            out.append(int.from_bytes(b, "little", signed=True) / 8388608.0)
        return out
    raise StepFailed("a WAV format the runner does not read (%d bits, tag %d): %s" % (bits, tag, path))
