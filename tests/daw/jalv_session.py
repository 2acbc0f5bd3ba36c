#!/usr/bin/python3
"""The plug-in in jalv 1.6.6 (Debian's jalv.gtk3), the LV2 reference host, which is a plug-in
host and not a DAW: one plug-in as a JACK client, its X11 editor embedded in jalv's GTK 3 window
through suil. On a virtual display (Xvfb) with a window manager and a JACK server on its dummy
driver, driven by real X input (XTest pointer and keyboard): our editor shows the login panel in
jalv's window, the demo subscriber's address and password are typed into it and the login
reaches the recording panel, a capture is made while JACK's transport rolls at a tempo (jalv
hands the plug-in JACK's position, and a metronome plays into its inputs), and the top match's
preview is heard on jalv's outputs. JACK's transport starts at rest at its beginning, where jalv
sends the plug-in no position until it rolls: the plug-in warns once that the host gives it none,
the warning is dismissed, and the roll still reaches it. Nothing calls into the plug-in: what it did is read from the
screen, from its log and from recordings of JACK's ports.

    jalv_session.py --build build/release --out out/jalv

Each step prints what it found and leaves a picture of the whole screen in OUT/lv2/NN-step.png;
the last line sums up.
"""

import os
import re
import subprocess
import sys
import time

from Xlib import X
from Xlib.error import BadWindow, XError

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import EDITOR_SIZE, FRAME, RATE, ROOT, JackHost, StepFailed, added_sound, log, lv2_host_arguments, read_wav, run_cases, wait_for, with_private_shm  # noqa: E402

PLUGIN_URI = "https://www.quillora.com/plugins/QuilloraLoopScout"
BPM = 120
# Our editor's record button and the top match's play button at 414 x 736.
RECORD_BUTTON = (207, 363)
ROW0_PLAY = (57, 142)
RECORD_SECONDS = 4
NO_POSITION = r"Could not get PlayHead"


class Session(JackHost):
    """jalv with the plug-in, a home, a JACK server and a display of its own."""

    def __init__(self, args, name):
        super().__init__(name, os.path.join(os.path.abspath(args.out), name), "qls-jalv-%d" % os.getpid())
        self.args = args
        self.client = "qls-loop-scout"
        self.host_window = "jalv's window"

    def ports(self):
        return self.jack("jack_lsp").stdout.split("\n")

    # ------------------------------------------------------------------ set-up
    def start_jack(self):
        super().start_jack()
        # JACK's transport, stopped at its start, with a timebase master that gives it bars and
        # beats at the session's tempo. jalv sends the plug-in a position only when the transport
        # is not where jalv expects it, which is at rest at its start when jalv begins.
        self.transport = self.start(["jack_transport"], "jack_transport.log", stdin=subprocess.PIPE)
        self.transport_command("master", "tempo %d" % BPM, "stop", "locate 0")
        # A metronome on the beat, following the transport: the sound the plug-in hears.
        self.start(["jack_metro", "-n", "qls-metro", "-b", str(BPM), "-A", "0.5", "-D", "40", "-t"], "jack_metro.log")
        if not wait_for(lambda: "qls-metro:120_bpm" in self.ports(), 10, 0.2):
            raise StepFailed("the metronome did not join JACK: " + " ".join(self.ports()))

    def transport_command(self, *commands):
        for c in commands:
            self.transport.stdin.write((c + "\n").encode())
            self.transport.stdin.flush()
            time.sleep(0.2)

    def start_jalv(self):
        self.jalv = self.start(["jalv.gtk3", "--jack-name", self.client, "-x", PLUGIN_URI], "jalv.log",
                               env=self.env({"DISPLAY": self.display}))
        inputs = ["%s:audio_in_%d" % (self.client, i) for i in (1, 2)]
        if not wait_for(lambda: all(p in self.ports() for p in inputs) or self.jalv.poll() is not None, 60, 0.5):
            raise StepFailed("jalv did not join JACK with the plug-in's inputs: " + open(os.path.join(self.out, "jalv.log")).read()[-800:])
        for p in inputs:
            run = self.jack("jack_connect", "qls-metro:120_bpm", p)
            if run.returncode != 0:
                raise StepFailed("the metronome could not be connected to %s: %s" % (p, run.stdout + run.stderr))

    # ------------------------------------------------------------------ reading what happened
    def jalv_window(self):
        return self.desk.find(lambda t: "Loop Scout" in t or "QuilloraLoopScout" in t)

    def find_editor(self):
        return self.editor_in(self.jalv_window())

    def record(self, name, ports, seconds):
        path = os.path.join(self.out, name)
        run = self.jack("jack_rec", "-f", path, "-d", str(seconds), *ports, timeout=seconds + 30)
        if run.returncode != 0 or not os.path.exists(path):
            raise StepFailed("jack_rec did not record %s: %s" % (" ".join(ports), run.stdout + run.stderr))
        return path

    # ------------------------------------------------------------------ steps
    def warning_window(self):
        """The plug-in's warning box: JUCE gives it no title, so it is the one viewable window of
        the display that is wider than our editor and lower than half of it. (x, y, w, h) or None."""
        for w in self.desk.windows():
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                x, y, width, height = self.desk.geometry(w)
            except (BadWindow, XError):
                continue
            if width > EDITOR_SIZE[0] and 100 < height < EDITOR_SIZE[1] // 2:
                return x, y, width, height
        return None

    def alert_at_rest(self):
        """A second of audio without a position: the plug-in logs that the host gives it none and
        shows its warning, which a click on its button dismisses."""
        if not wait_for(lambda: self.logged(NO_POSITION), 30):
            raise StepFailed("our plug-in did not notice that jalv sent it no position")
        if not wait_for(self.warning_window, 20, 0.2):
            raise StepFailed("the \"DAW unsupported\" warning did not show")
        time.sleep(0.5)
        x, y, w, h = self.warning_window()
        self.desk.grab().save(os.path.join(self.out, "warning.png"))
        # The warning's one button, centred near its bottom edge.
        self.desk.click(x + w // 2, y + h - 36)
        if not wait_for(lambda: self.warning_window() is None, 10, 0.2):
            raise StepFailed("the warning did not close on its button")
        return "after a second without a position our plug-in warned once (\"DAW unsupported\", %d x %d) and the warning closed on its button" % (w, h)

    def editor_in_jalv(self):
        if not wait_for(self.find_editor, 60, 0.5):
            raise StepFailed("jalv's window with our editor did not appear")
        return self.check_login_panel()

    def capture_while_rolling(self):
        mark = self.log_mark()
        self.desk.click(*self.at(RECORD_BUTTON))
        time.sleep(1.5)
        self.editor_picture().save(os.path.join(self.out, "waiting-for-roll.png"))
        self.transport_command("play")
        rolled = time.monotonic()
        if not wait_for(lambda: self.logged(r"Writing ogg to", mark), 40):
            raise StepFailed("no capture was made while JACK's transport rolled: the plug-in did not take jalv's first position")
        if not wait_for(lambda: self.logged(r"UI Panel change - old:\d+ new:3", mark), 40):
            raise StepFailed("the matches did not show")
        self.figures["roll_to_matches_s"] = time.monotonic() - rolled
        time.sleep(1.0)
        return "the capture was made while JACK's transport rolled at %d bpm; the matches showed %.1f s after the roll began" % (
            BPM, self.figures["roll_to_matches_s"])

    def preview_heard(self):
        mark = self.log_mark()
        self.desk.click(*self.at(ROW0_PLAY))
        if not wait_for(lambda: self.logged(r"sendBufferToPlayback(?! - stop)", mark), 20):
            raise StepFailed("the preview was not handed to the playback")
        time.sleep(1.0)
        # jalv's output and the metronome it hears, recorded together to the sample.
        path = self.record("jalv-output.wav", ["%s:audio_out_1" % self.client, "qls-metro:120_bpm"], RECORD_SECONDS)
        out, dry = read_wav(path, 0), read_wav(path, 1)
        onset, loud, added = added_sound(out, dry, skip=0, tail=0)
        self.figures["preview_seconds_heard"] = loud * FRAME / RATE
        if onset is None or loud * FRAME < RATE:
            raise StepFailed("the preview was not heard on jalv's output (%.1f s of it in %d s)" % (loud * FRAME / RATE, RECORD_SECONDS))
        text = self.plugin_log_text()
        bad = [line for line in text.splitlines() if re.search(r"(?i)error|exception|assert|leak", line)]
        if bad:
            raise StepFailed("our log has errors: " + " | ".join(bad[:3]))
        if len(re.findall(NO_POSITION, text)) != 1:
            raise StepFailed("our plug-in logged the missing position %d times, not once" % len(re.findall(NO_POSITION, text)))
        return "the top match's preview was heard on jalv's output for %.1f s of %d s recorded (from sample %d), beside the metronome it passes through; no error in our log" % (
            loud * FRAME / RATE, RECORD_SECONDS, onset)

    # ------------------------------------------------------------------ the run
    def run(self):
        return self.run_case(self.run_steps)

    def run_steps(self):
        self.start_service(self.args.service, self.args.library or os.path.join(ROOT, "out", "service-library"))
        self.install_bundle(self.args.bundle)
        self.start_display((1280, 1024), self.env())
        self.start_jack()
        self.start_jalv()
        self.step("warning-at-rest", self.alert_at_rest)
        self.step("editor-in-jalv", self.editor_in_jalv)
        self.step("typed-login", self.type_and_login)
        self.step("capture-while-rolling", self.capture_while_rolling)
        self.step("preview-heard", self.preview_heard)


def main():
    args = lv2_host_arguments("jalv", __doc__, ("jalv.gtk3", "jackd", "jack_rec", "jack_lsp", "jack_transport", "jack_metro", "jack_connect"), "jalv and jackd2")

    with_private_shm()
    started = time.monotonic()
    # A host driven from outside may miss an event once under load: a failed case runs once more.
    # A fault of ours fails both.
    results, ok = run_cases(["lv2"], lambda name: Session(args, name), "a host driven from outside")
    log("jalv: %s in %.0f s; pictures in %s" % ("; ".join(results), time.monotonic() - started, args.out))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
