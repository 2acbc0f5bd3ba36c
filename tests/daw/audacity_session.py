#!/usr/bin/python3
"""The plug-in in Audacity 3.2 (Debian's audacity 3.2.4), a host with an LV2 implementation of its
own, on a virtual display (Xvfb) with a window manager and a JACK server on its dummy driver,
driven by real X input (XTest pointer and keyboard): Audacity opens a generated clip, the
plug-in goes on the clip's track as a realtime effect through the track's Effects panel, its
window is opened, the track plays through it to Audacity's output, which is recorded there, and
the plug-in is taken off the track while it plays, before Audacity is quit.
Nothing calls into the plug-in: what it did is read from the screen, from its log, from Audacity's
plug-in registry and from the recording.

    audacity_session.py --build build/release --out out/audacity

Debian's Audacity has no VST3 host, so this is the LV2 bundle. It shows Audacity's own controls
for the plug-in rather than our editor: it points suil at an empty module folder (it sets
SUIL_MODULE_DIR to the folder it was built to bundle suil in, empty in Debian's build), so suil
finds no wrapper to put an X11 editor into Audacity's GTK 3 window, for any plug-in. The effect
step says which of the two Audacity shows. Each step prints what it found and leaves a picture of
the whole screen in OUT/lv2/NN-step.png; the last line sums up.
"""

import math
import os
import random
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdesk  # noqa: E402
from rig import JackHost, StepFailed, envelope, log, lv2_host_arguments, read_wav, run_cases, wait_for, with_private_shm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
RATE = 48000
CLIP = "loop-scout-clip"
PLUGIN_URI = "https://www.quillora.com/plugins/QuilloraLoopScout"
EDITOR_SIZE = (414, 736)

# Where Audacity's controls sit in its project window (client area, the size it opens at): the
# track's Effects button, then in the realtime effects panel it opens "Add effect", the maker's
# submenu in its menu, and the added effect's name, which opens its window.
EFFECTS_BUTTON = (52, 166)
ADD_EFFECT = (127, 146)
MAKER_SUBMENU = (75, 198)
EFFECT_NAME = (131, 155)
# The effect's menu button beside its name, and the menu's first line, "No Effect", which takes
# the effect off the track.
EFFECT_MENU = (239, 156)
NO_EFFECT = (287, 183)
RECORD_SECONDS = 4


def write_clip(path, seconds=16):
    """A stereo 16-bit clip at 120 bpm: a kick on each beat, noise on the off-beats, a chord."""
    rng = random.Random(1)
    beat = RATE // 2
    frames = []
    for i in range(RATE * seconds):
        t = (i % beat) / RATE
        v = 0.8 * math.sin(2 * math.pi * (50 + 100 * math.exp(-t * 30)) * t) * math.exp(-t * 12)
        off = (i - beat // 2) % beat
        if i % beat >= beat // 2 and off < 2000:
            v += (rng.random() * 2 - 1) * 0.2 * math.exp(-off / 400)
        v += 0.08 * sum(math.sin(2 * math.pi * f * i / RATE) for f in (220.0, 277.18, 329.63))
        s = int(max(-1.0, min(1.0, v * 0.6)) * 32000)
        frames.append(struct.pack("<hh", s, s))
    data = b"".join(frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
                + b"data" + struct.pack("<I", len(data)) + data)


def registry_entries(path):
    """The entries of Audacity's plug-in registry, each a dict of its keys (wxWidgets' file
    format: keys before the first section, sections named by paths)."""
    entries, entry = [], None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                entry = {}
                entries.append(entry)
            elif entry is not None and "=" in line:
                key, value = line.split("=", 1)
                entry[key] = value
    return entries


class Session(JackHost):
    """Audacity with the plug-in, a home and a JACK server of its own, on its own display."""

    def __init__(self, args, name):
        super().__init__(name, os.path.join(os.path.abspath(args.out), name), "qls-audacity-%d" % os.getpid())
        self.args = args

    # ------------------------------------------------------------------ set-up
    def prepare_home(self):
        self.install_bundle(self.args.bundle)
        config = os.path.join(self.home, ".config", "audacity")
        os.makedirs(config)
        # Audacity plays through JACK; its projects' temporary files stay in this run's home, so
        # that no other run's leftovers bring up its crash recovery.
        with open(os.path.join(config, "audacity.cfg"), "w") as f:
            f.write("PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[GUI]\nShowSplashScreen=0\n"
                    "[AudioIO]\nHost=JACK Audio Connection Kit\nPlaybackDevice=system\nRecordingDevice=system\n"
                    "[SamplingRate]\nDefaultProjectSampleRate=%d\n[Directories]\nTempDir=%s\n" % (RATE, os.path.join(self.home, "tmp")))
        os.makedirs(os.path.join(self.home, "tmp"))
        self.clip = os.path.join(self.out, CLIP + ".wav")
        write_clip(self.clip)

    def instances(self):
        """How many instances of the plug-in were made so far (each logs its wrapper once)."""
        return self.plugin_log_text().count("Wrapper Type:LV2")

    def project_window(self):
        if getattr(self, "project", None) is None:
            self.project = self.desk.find(lambda t: t == CLIP)
        return self.project

    def at(self, point):
        x, y, w, h = self.desk.geometry(self.project_window())
        return x + point[0], y + point[1]

    def panel_area(self):
        """The top of the realtime effects panel, where the effect's line is."""
        x, y = self.at((5, 140))
        return x, y, 190, 60

    def focus_project(self):
        x, y, w, h = self.desk.geometry(self.project_window())
        self.desk.click(x + w // 2, max(1, y - 8))
        time.sleep(0.3)

    # ------------------------------------------------------------------ steps
    def plugin_accepted(self):
        if not wait_for(lambda: self.project_window() or self.desk.find(lambda t: t == "New Plugins"), 90, 0.5):
            raise StepFailed("Audacity's project window did not appear")
        if self.desk.find(lambda t: t == "New Plugins"):
            raise StepFailed("Audacity lists incompatible plug-ins as it starts (see the picture)")
        time.sleep(1.5)
        # Audacity welcomes a first run; the window goes with Escape.
        welcome = self.desk.find(lambda t: t.startswith("Welcome to Audacity"))
        if welcome:
            x, y, w, h = self.desk.geometry(welcome)
            self.desk.click(x + w // 2, max(1, y - 8))
            self.desk.key("Escape")
            wait_for(lambda: self.desk.find(lambda t: t.startswith("Welcome to Audacity")) is None, 5, 0.2)
        ours = [entry for entry in registry_entries(os.path.join(self.home, ".config", "audacity", "pluginregistry.cfg"))
                if entry.get("Path") == PLUGIN_URI]
        if not ours:
            raise StepFailed("Audacity's plug-in registry has no entry for the plug-in")
        valid, enabled = ours[0].get("Valid"), ours[0].get("Enabled")
        if (valid, enabled) != ("1", "1"):
            raise StepFailed("Audacity registered the plug-in as Valid=%s Enabled=%s" % (valid, enabled))
        return "Audacity registered the LV2 plug-in as valid and enabled (%s)" % ours[0].get("Name")

    def effect_on_track(self):
        made = self.instances()
        self.focus_project()
        self.desk.click(*self.at(EFFECTS_BUTTON))
        time.sleep(1.5)
        self.desk.click(*self.at(ADD_EFFECT))
        time.sleep(1.5)
        self.desk.click(*self.at(MAKER_SUBMENU))
        time.sleep(1.0)
        self.desk.key("Right")
        time.sleep(0.5)
        self.desk.key("Return")
        time.sleep(2.0)
        self.desk.click(*self.at(EFFECT_NAME))
        window = wait_for(lambda: self.desk.find(lambda t: t.startswith("QuilloraLoopScout - ")), 20, 0.25)
        if not window:
            raise StepFailed("the effect's window did not open")
        # Audacity makes an instance of the plug-in for the window.
        if not wait_for(lambda: self.instances() > made, 10, 0.25):
            raise StepFailed("the effect's window made no instance of the plug-in")
        time.sleep(1.5)
        x, y, w, h = self.desk.geometry(window)
        editor = [g for _, g in self.desk.viewable_children(window) if g[2] >= 300 and g[3] >= 500]
        self.desk.grab().save(os.path.join(self.out, "effect-window.png"))
        self.desk.click(x + w // 2, max(1, y - 8))
        self.desk.key("Escape")
        wait_for(lambda: self.desk.find(lambda t: t.startswith("QuilloraLoopScout - ")) is None, 5, 0.2)
        if editor:
            return "the plug-in on the track; its window (%d x %d) holds our editor at %d x %d" % (w, h, editor[0][2], editor[0][3])
        return ("the plug-in on the track; its window (%d x %d) shows Audacity's own controls, not our editor "
                "(Debian's Audacity points suil at an empty module folder, so no X11 editor can be embedded)" % (w, h))

    def played_through(self):
        made = self.instances()
        self.focus_project()
        self.desk.key("space")
        ports = wait_for(lambda: re.findall(r"^PortAudio:out_\d+$", subprocess.run(
            ["jack_lsp"], env=self.env(), capture_output=True, text=True).stdout, re.M), 10, 0.1)
        if not ports:
            raise StepFailed("Audacity's playback did not reach JACK")
        recording = os.path.join(self.out, "audacity-output.wav")
        run = subprocess.run(["jack_rec", "-f", recording, "-d", str(RECORD_SECONDS)] + ports[:2], env=self.env(),
                             capture_output=True, text=True, timeout=RECORD_SECONDS + 30)
        self.focus_project()
        self.desk.key("space")
        if run.returncode != 0 or not os.path.exists(recording):
            raise StepFailed("jack_rec did not record Audacity's output: " + run.stdout + run.stderr)
        if self.instances() <= made:
            raise StepFailed("the playback made no instance of the plug-in")
        heard = envelope(read_wav(recording))
        clip = envelope(read_wav(self.clip))
        loud = [e for e in heard if e > 1e-3]
        if len(loud) < len(heard) // 2:
            raise StepFailed("Audacity's output was silent for most of the recording")
        # The recording is a stretch of the clip as it played: the place in the clip where the
        # envelopes agree best, and how well.
        best = max(range(len(clip) - len(heard) + 1), key=lambda lag: sum(heard[k] * clip[lag + k] for k in range(len(heard))))
        a, b = heard, clip[best:best + len(heard)]
        mean_a, mean_b = sum(a) / len(a), sum(b) / len(b)
        cov = sum((x - mean_a) * (y - mean_b) for x, y in zip(a, b))
        likeness = cov / math.sqrt(sum((x - mean_a) ** 2 for x in a) * sum((y - mean_b) ** 2 for y in b))
        if likeness < 0.9:
            raise StepFailed("Audacity's output does not follow the clip (envelope correlation %.2f)" % likeness)
        bad = [line for line in self.plugin_log_text().splitlines() if re.search(r"(?i)error|exception|assert|leak", line)]
        if bad:
            raise StepFailed("our log has errors: " + " | ".join(bad[:3]))
        return "the track played through the plug-in (an instance of its own for the playback) to Audacity's output on JACK: %.1f s recorded, its envelope the clip's (correlation %.3f); no error in our log" % (
            len(heard) / 100, likeness)

    def removed_and_quit(self):
        mark = len(self.plugin_log_text())
        self.focus_project()
        self.desk.key("space")
        if not wait_for(lambda: re.search(r"^PortAudio:out_\d+$", subprocess.run(
                ["jack_lsp"], env=self.env(), capture_output=True, text=True).stdout, re.M), 10, 0.1):
            raise StepFailed("Audacity's playback did not reach JACK")
        time.sleep(1.5)
        panel_before = self.desk.grab(self.panel_area())
        self.desk.click(*self.at(EFFECT_MENU))
        time.sleep(1.0)
        self.desk.click(*self.at(NO_EFFECT))
        time.sleep(2.0)
        if self.audacity.poll() is not None:
            raise StepFailed("Audacity ended (exit %s) when the plug-in was taken off the track" % self.audacity.returncode)
        # The effect's line leaves the realtime effects panel.
        changed = xdesk.mean_difference(panel_before, self.desk.grab(self.panel_area()))
        if changed < 3:
            raise StepFailed("the realtime effects panel still shows the plug-in (change %.1f)" % changed)
        self.desk.grab().save(os.path.join(self.out, "removed.png"))
        # Quit as a user does, without saving the project.
        self.focus_project()
        self.desk.key("ctrl+q")
        ask = wait_for(lambda: self.desk.find(lambda t: t.startswith("Save changes")), 10, 0.2)
        if not ask:
            raise StepFailed("Audacity did not ask about saving as it quit")
        x, y, w, h = self.desk.geometry(ask)
        self.desk.click(x + 42, y + 63)  # "No"
        try:
            code = self.audacity.wait(20)
        except subprocess.TimeoutExpired:
            raise StepFailed("Audacity did not end within 20 s of quitting")
        if code != 0:
            raise StepFailed("Audacity ended with %s as it quit (a negative value is the signal that ended it)" % code)
        bad = [line for line in self.plugin_log_text()[mark:].splitlines() if re.search(r"(?i)error|exception|assert|leak", line)]
        if bad:
            raise StepFailed("our log has errors after the removal: " + " | ".join(bad[:3]))
        return "taken off the track while it played (the panel's top changed by %.1f): Audacity went on; quit without saving: Audacity ended with 0; no error in our log" % changed

    # ------------------------------------------------------------------ the run
    def run(self):
        return self.run_case(self.run_steps)

    def run_steps(self):
        self.start_service(self.args.service, self.args.library or os.path.join(ROOT, "out", "service-library"))
        self.prepare_home()
        self.start_display((1920, 1080), self.env())
        self.start_jack()
        self.audacity = self.start(["audacity", self.clip], "audacity.log", self.env({"DISPLAY": self.display}))
        self.step("plugin-accepted", self.plugin_accepted)
        self.step("effect-on-track", self.effect_on_track)
        self.step("played-through", self.played_through)
        self.step("removed-and-quit", self.removed_and_quit)


def main():
    args = lv2_host_arguments("audacity", __doc__, ("audacity", "jackd", "jack_rec", "jack_lsp"), "audacity and jackd2")

    with_private_shm()
    started = time.monotonic()
    # Audacity driven from outside may meet a dialog of its own that takes a key: a failed case
    # runs once more. A fault of ours fails both.
    results, ok = run_cases(["lv2"], lambda name: Session(args, name), "a dialog of Audacity's own")
    log("audacity: %s in %.0f s; pictures in %s" % ("; ".join(results), time.monotonic() - started, args.out))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
