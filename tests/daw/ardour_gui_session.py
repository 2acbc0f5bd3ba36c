#!/usr/bin/python3
"""A producer's session with the plug-in in Ardour's own GUI: Ardour 7 on a virtual display (Xvfb)
with a window manager, its Dummy audio backend, the plug-in on a track of a prepared session, and
everything done by real X input (XTest pointer and keyboard) on Ardour's windows and on our
editor inside Ardour's plug-in window. Nothing calls into the plug-in: what it did is read from
the screen, from its log and from the session Ardour saves.

    ardour_gui_session.py --build build/release --out out/ardour-gui [--case 120-4/4] ... [--format lv2] ...

With --format lv2 the plug-in is the LV2 bundle, whose X11 editor Ardour embeds through suil; its
cases' folders end in "-lv2".

Each step prints what it did and what it found, and leaves a picture of Ardour's whole screen in
OUT/CASE/NN-step.png. Exits non-zero when a step fails; the last line sums up.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdesk  # noqa: E402
from rig import EDITOR_SIZE, FRAME, RATE, Rig, StepFailed, added_sound, envelope, log, read_wav, run_cases, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
ARDOUR_LIB = "/usr/lib/ardour7"
# Ardour 7 keeps timeline positions in superclock ticks.
SUPERCLOCK_PER_SECOND = 282240000

# Where the controls of our editor sit at 414 x 736 (the layout scales as a whole); the login
# form's are read off our own reviewed picture of it (rig.login_layout).
RECORD_BUTTON = (207, 363)
ROW0_PLAY = (57, 142)
DRUMS_TAB = (333, 79)
ROW0_BUY = (350, 203)
ROW0_HANDLE = (35, 203)
ROW0_AREA = (16, 106, 398, 226)
RESIZE_CORNER = (409, 731)

# Where Ardour's own controls sit in its main window (client area, the default window size): the
# buttons that show its editor and its mixer, and the "Drops" track's lane in the editor.
ARDOUR_EDIT_BUTTON = (1326, 43)
ARDOUR_MIX_BUTTON = (1326, 72)
ARDOUR_DROPS_LANE = (900, 430)


class Case:
    def __init__(self, text, plugin_format="vst3"):
        m = re.fullmatch(r"(\d+)-(\d+)/(\d+)", text)
        if not m:
            raise ValueError("a case is BPM-BEATS/NOTE, e.g. 120-4/4")
        self.bpm, self.beats, self.note = int(m.group(1)), int(m.group(2)), int(m.group(3))
        self.format = plugin_format
        self.name = "%d-bpm-%d-%d%s" % (self.bpm, self.beats, self.note, "" if plugin_format == "vst3" else "-" + plugin_format)
        self.samples_per_bar = round(RATE * 60 / self.bpm * 4 / self.note) * self.beats


class Session(Rig):
    """One case: a home of its own, the local service, Ardour on its own display."""

    def __init__(self, args, case):
        super().__init__(case.name, os.path.join(os.path.abspath(args.out), case.name))
        self.args, self.case = args, case
        self.home = os.path.join(self.out, "home")
        self.session_folder = os.path.join(self.out, "session")
        self.host_window = "Ardour's plug-in window"

    # ------------------------------------------------------------------ set-up
    def env(self, extra=None):
        e = dict(os.environ)
        h = self.home
        e.update({
            "HOME": h,
            "XDG_CONFIG_HOME": os.path.join(h, ".config"),
            "XDG_CACHE_HOME": os.path.join(h, ".cache"),
            "XDG_DATA_HOME": os.path.join(h, ".local", "share"),
            "VST3_PATH": os.path.join(h, ".vst3"),
            "LV2_PATH": os.path.join(h, ".lv2"),
            "LD_LIBRARY_PATH": ARDOUR_LIB,
            "ARDOUR_DATA_PATH": "/usr/share/ardour7",
            "ARDOUR_CONFIG_PATH": "/etc/ardour7",
            "ARDOUR_DLL_PATH": ARDOUR_LIB,
        })
        e.pop("SESSION_MANAGER", None)
        if extra:
            e.update(extra)
        return e

    def start(self, command, logname, env=None):
        return super().start(command, logname, env or self.env())

    def prepare_home(self):
        config = os.path.join(self.home, ".config", "ardour7")
        os.makedirs(os.path.join(config, "scripts"))
        # Ardour's first-run wizard looks for this mark of an earlier run.
        open(os.path.join(config, ".a7"), "w").close()
        shutil.copy(os.path.join(HERE, "ardour", "config"), os.path.join(config, "config"))
        shutil.copy(os.path.join(HERE, "ardour", "QlsClipSynth.lua"), os.path.join(config, "scripts"))

        if self.case.format == "lv2":
            # Ardour finds LV2 bundles on LV2_PATH as it starts; there is no scan to run.
            shutil.copytree(self.args.bundles["lv2"], os.path.join(self.home, ".lv2", "QuilloraLoopScout.lv2"), symlinks=True)
        else:
            bundle = os.path.join(self.home, ".vst3", "QuilloraLoopScout.vst3")
            shutil.copytree(self.args.bundles["vst3"], bundle, symlinks=True)
            # Ardour trusts a scan only when it is newer than the plug-in's files to the second.
            time.sleep(1.1)
            run = subprocess.run([os.path.join(ARDOUR_LIB, "ardour-vst3-scanner"), "-q", "-f", bundle], env=self.env(),
                                 capture_output=True, text=True, timeout=120)
            if run.returncode != 0:
                raise StepFailed("Ardour's VST3 scanner failed: " + run.stdout + run.stderr)

        self.plugin_log = self.point_plugin_at_service(self.home)

    def start_service(self):
        super().start_service(self.args.service, self.args.library or os.path.join(ROOT, "out", "service-library"))

    def prepare_session(self):
        run = subprocess.run([os.path.join(ARDOUR_LIB, "luasession"), os.path.join(HERE, "ardour", "GuiSession.lua"),
                              self.session_folder, str(self.case.bpm), str(self.case.beats), str(self.case.note), "12",
                              self.case.format.upper()],
                             env=self.env(), capture_output=True, text=True, timeout=300)
        with open(os.path.join(self.out, "session-prep.log"), "w") as f:
            f.write(run.stdout + run.stderr)
        if "QLS-ARDOUR: result=ok" not in run.stdout:
            raise StepFailed("the session could not be prepared: " + run.stdout[-2000:] + run.stderr[-2000:])
        # Every line the plug-in logs from here on belongs to the GUI session.
        if os.path.exists(self.plugin_log):
            os.remove(self.plugin_log)

    def start_display(self):
        super().start_display((2400, 1100), self.env(), self.args.window_manager == "openbox")

    def start_ardour(self):
        self.ardour = self.start(["ardour", "-n", "-a", os.path.join(self.session_folder, "qls.ardour")], "ardour.log",
                                 env=self.env({"DISPLAY": self.display}))

    # ------------------------------------------------------------------ reading what happened
    def main_window(self):
        """Ardour's main window; its title changes with the session's state ("*qls - Ardour"
        once modified), its window stays."""
        if getattr(self, "main", None) is None:
            self.main = self.desk.find(lambda t: "Ardour" in t and "qls" in t and not t.startswith("Loop Scout"))
        return self.main

    def plugin_window(self):
        return self.desk.find(lambda t: t.startswith("Loop Scout: QuilloraLoopScout"))

    def find_editor(self):
        """Our editor in Ardour's plug-in window (its toolbar is a child too, a smaller one)."""
        return self.editor_in(self.plugin_window())

    def open_editor(self):
        if not wait_for(self.main_window, 90, 0.5):
            raise StepFailed("Ardour's editor window did not appear")
        # Ardour's own mixer (its key: alt+M), and a double-click on the plug-in in the track's strip.
        time.sleep(2)
        main = self.main_window()
        mx, my, mw, mh = self.desk.geometry(main)
        # A click on the window's title gives it the keyboard, as the window manager does.
        self.desk.click(mx + mw // 2, max(1, my - 8))
        self.desk.key("alt+m")
        time.sleep(2)
        self.open_plugin_window()
        time.sleep(1.5)
        self.move_plugin_window_aside()

    def move_plugin_window_aside(self):
        """Ardour keeps its plug-in window above its main window, where it hides the mixer strip;
        a producer drags it aside by its title, as this does (with a window manager)."""
        if self.args.window_manager == "none":
            return
        mx, my, mw, mh = self.desk.geometry(self.main_window())
        px, py, pw, ph = self.desk.geometry(self.plugin_window())
        grip_x, grip_y = px + pw // 2, max(1, py - 8)
        self.desk.drag(grip_x, grip_y, grip_x + (mx + mw + 12 - px), grip_y + (my - py), steps=30, pause=0.02, hold=0.2)
        time.sleep(1.0)

    def processor_entries(self):
        """The first two lines of the first strip's processor box in Ardour's mixer, which lays
        the mixer out the same way every time for one window size, theme and font. The plug-in
        sits on one of them, before or after the fader."""
        x0, y0, w, h = self.desk.geometry(self.main_window())
        return [(x0 + 334, y0 + 207), (x0 + 334, y0 + 225)]

    def find_processor_entry(self):
        return self.processor_entries()[self.entry_line]

    def open_plugin_window(self):
        for line, (x, y) in enumerate(self.processor_entries()):
            self.desk.click(x, y, double=True)
            if wait_for(self.find_editor, 15, 0.25):
                self.entry_line = line
                return
        raise StepFailed("Ardour's plug-in window with our editor did not open from the mixer strip")

    def ardour_point(self, point):
        x, y, w, h = self.desk.geometry(self.main_window())
        return x + point[0], y + point[1]

    def ardour_keys(self, *combos):
        """Ardour's own keys, pressed in its main window: the window manager gives it the keyboard
        on a click on its title; on a bare display the keyboard follows the pointer."""
        x, y, w, h = self.desk.geometry(self.main_window())
        if self.args.window_manager == "none":
            self.desk.move(x + w - 320, y + h - 120)
        else:
            self.desk.click(x + w // 2, max(1, y - 8))
        time.sleep(0.3)
        for combo in combos:
            self.desk.key(combo)
            time.sleep(0.3)

    def focus_ardour(self, page):
        """Ardour's main window on its editor or its mixer, by the buttons of its toolbar."""
        self.ardour_keys()
        self.desk.click(*self.ardour_point(ARDOUR_EDIT_BUTTON if page == "editor" else ARDOUR_MIX_BUTTON))
        time.sleep(1.0)

    def record_and_roll(self):
        mark = self.log_mark()
        self.desk.click(*self.at(RECORD_BUTTON))
        time.sleep(1.5)
        waiting = self.editor_picture()
        # Ardour's own record and roll keys: the "Preview" track records what the plug-in's
        # track puts out from now on.
        self.ardour_keys("shift+r", "space")
        self.rolled_at = time.monotonic()
        if not wait_for(lambda: self.logged(r"Writing ogg to", mark), 40):
            raise StepFailed("no capture was made while Ardour rolled")
        if not wait_for(lambda: self.logged(r"UI Panel change - old:\d+ new:3", mark), 40):
            raise StepFailed("the matches did not show")
        self.figures["roll_to_matches_s"] = time.monotonic() - self.rolled_at
        waiting.save(os.path.join(self.out, "waiting-for-bar.png"))
        time.sleep(1.0)
        if self.case.beats != 4:
            # The drum loops are where the library keeps its loops in three: the capture is sent
            # again in drums mode, and the top row is a loop of the session's metre.
            mark = self.log_mark()
            self.desk.click(*self.at(DRUMS_TAB))
            if not wait_for(lambda: self.logged(r"UI Panel change - old:\d+ new:3", mark), 40):
                raise StepFailed("the drums matches did not show")
            time.sleep(1.5)
        return "the capture waited for Ardour's transport, was made while it rolled, and the matches showed %.1f s after the roll began" % (
            self.figures["roll_to_matches_s"])

    def play_top_row(self):
        mark = self.log_mark()
        self.desk.click(*self.at(ROW0_PLAY))
        self.play_clicked_at = time.monotonic() - self.rolled_at
        if not wait_for(lambda: self.logged(r"sendBufferToPlayback(?! - stop)", mark), 20):
            raise StepFailed("the preview was not handed to the playback")
        time.sleep(2.5 * self.case.samples_per_bar / RATE)
        playing = self.editor_picture(ROW0_AREA)
        playing.save(os.path.join(self.out, "row-playing.png"))
        self.ardour_keys("space")
        time.sleep(2.0)
        self.save_session()
        found = self.preview_in_recording()
        return found

    def save_session(self):
        path = os.path.join(self.session_folder, "qls.ardour")
        before = os.path.getmtime(path)
        # Right after a drop Ardour's editor may still hold the keyboard for the drag it ended:
        # the key is pressed again a few times, as a user would.
        for _ in range(3):
            self.ardour_keys("ctrl+s")
            if wait_for(lambda: os.path.getmtime(path) != before, 6):
                break
        else:
            raise StepFailed("Ardour did not save the session")
        time.sleep(0.5)
        return ET.parse(path).getroot()

    def audio_file(self, pattern):
        folder = os.path.join(self.session_folder, "interchange", os.path.basename(self.session_folder), "audiofiles")
        names = sorted(n for n in os.listdir(folder) if re.search(pattern, n))
        if not names:
            raise StepFailed("no audio file %s in %s" % (pattern, folder))
        return read_wav(os.path.join(folder, names[-1]))

    def preview_in_recording(self):
        """What the plug-in added to its track's audio, as Ardour recorded it on "Preview": the
        recording less the clip (the plug-in passes the clip through exactly)."""
        clip = self.audio_file(r"^Take1_Loop Scout.*%L\.wav$|^Loop Scout.*%L\.wav$")
        recorded = self.audio_file(r"^Preview.*%L\.wav$|^Take\d+_Preview.*%L\.wav$")
        # Ardour fades its disk playback in as the transport starts and out as it stops: those
        # moments differ from the clip as it was recorded.
        onset, loud, added = added_sound(recorded, clip)
        if onset is None:
            raise StepFailed("the preview was not heard on Ardour's recording of the plug-in's track")
        # What the plug-in added, as an energy envelope of 10 ms frames from the first sound on:
        # the drag step compares it with the loop's file once that exists.
        self.preview_envelope = envelope(added)
        self.preview_onset = onset
        return "heard on Ardour's recording from sample %d (%.2f s after the roll began) for %.1f s" % (
            onset, onset / RATE, loud * FRAME / RATE)

    def preview_phase(self, loop_file):
        """How far the loop's beats fell from Ardour's as the preview played it: the phase at
        which the loop's own envelope (repeated) best matches what was heard, in 10 ms frames
        from the nearest beat of Ardour's. A groove repeats every beat, so this tells beats
        apart from the times between them, not one beat from another (the bar-line tests in
        Ardour's session tool prove the bars to the sample)."""
        loop = envelope(read_wav(loop_file))
        heard = self.preview_envelope
        first = self.preview_onset // FRAME
        best = None
        for phase in range(len(loop)):
            score = sum(heard[k] * loop[(first + k - phase) % len(loop)] for k in range(len(heard)))
            if best is None or score > best[0]:
                best = (score, phase)
        # The loop's beat at the tempo it was stretched to (its name ends "_<tempo>_<shift>.wav"):
        # a multiple or a half of the session's.
        m = re.search(r"_([0-9.]+)_-?\d+\.wav$", loop_file)
        tempo = float(m.group(1)) if m else self.case.bpm
        beat = RATE * 60.0 / tempo / FRAME
        return best[1] - round(best[1] / beat) * beat

    def buy_and_drag(self):
        self.desk.click(*self.at(ROW0_BUY))
        time.sleep(4.0)
        self.focus_ardour("editor")
        # Ardour's editor comes to the front over the plug-in's window; bring that back by its title.
        plugin = self.plugin_window()
        px, py, pw, ph = self.desk.geometry(plugin)
        self.desk.click(px + pw // 2, max(1, py - 8))
        time.sleep(0.8)
        self.editor_window = self.find_editor()
        hx, hy = self.at(ROW0_HANDLE)
        tx, ty = self.ardour_point(ARDOUR_DROPS_LANE)
        started = time.monotonic()
        self.desk.drag(hx, hy, tx, ty, steps=50, pause=0.03, hold=0.4)
        time.sleep(3.0)
        root = self.save_session()
        lengths = []
        for playlist in root.iter("Playlist"):
            if playlist.get("name", "").startswith("Drops"):
                for region in playlist.iter("Region"):
                    lengths.append(superclock_samples(region.get("length")))
        if not lengths:
            raise StepFailed("no region appeared on the Drops track")
        bars = lengths[0] / self.case.samples_per_bar
        self.figures["dropped_bars"] = bars
        if lengths[0] != round(bars) * self.case.samples_per_bar:
            raise StepFailed("the dropped region is %d samples: %.5f bars, not whole bars" % (lengths[0], bars))
        # The dropped file is the loop at Ardour's tempo and in the row's key, as the preview
        # played it: the preview's beats fell on Ardour's.
        dragged = [os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(self.home, "Documents", "Quillora", "draggedFiles"))
                   for f in fs if f.endswith(".wav")]
        if not dragged:
            raise StepFailed("the dragged file is not in the plug-in's folder")
        offset = self.preview_phase(dragged[0])
        self.figures["preview_phase_ms"] = offset * FRAME * 1000 / RATE
        if abs(offset) > 2:
            raise StepFailed("the preview's beats fell %d ms from Ardour's" % round(offset * FRAME * 1000 / RATE))
        return "a region of %d samples (%d bars at %d bpm %d/%d) on the Drops track, %.1f s after the drag began; the preview played that loop on Ardour's beats (%+d ms, at 10 ms resolution)" % (
            lengths[0], round(bars), self.case.bpm, self.case.beats, self.case.note, time.monotonic() - started, round(offset * FRAME * 1000 / RATE))

    def resize_close_reopen_remove(self):
        # Ardour rolls again and the top row plays again (the drag stopped its preview).
        self.ardour_keys("space")
        time.sleep(1.0)
        plugin = self.plugin_window()
        px, py, pw, ph = self.desk.geometry(plugin)
        self.desk.click(px + pw // 2, max(1, py - 8))
        time.sleep(0.5)
        self.editor_window = self.find_editor()
        mark = self.log_mark()
        self.desk.click(*self.at(ROW0_PLAY))
        if not wait_for(lambda: self.logged(r"sendBufferToPlayback(?! - stop)", mark), 20):
            raise StepFailed("the top row did not play again")
        # A new preview stops the last one first: from here on a stop is the preview ending.
        playing_mark = self.log_mark()
        time.sleep(1.0)
        x, y, w, h = self.editor_window
        cx, cy = self.at(RESIZE_CORNER)
        self.desk.drag(cx, cy, cx + 90, cy + 160, steps=30, pause=0.03, hold=0.2)
        time.sleep(1.5)
        resized = wait_for(lambda: (lambda g: g if g and g[2] > w + 40 else None)(self.find_editor()), 10, 0.25)
        if not resized:
            raise StepFailed("our editor did not grow when dragged by its corner (still %s)" % (self.find_editor(),))
        self.editor_window = resized
        nw, nh = resized[2], resized[3]
        if abs(nw / nh - EDITOR_SIZE[0] / EDITOR_SIZE[1]) > 0.01:
            raise StepFailed("the resized editor lost its shape: %d x %d" % (nw, nh))
        ppx, ppy, ppw, pph = self.desk.geometry(self.plugin_window())
        if ppw < nw or pph < nh:
            raise StepFailed("Ardour's plug-in window (%d x %d) did not follow our editor (%d x %d)" % (ppw, pph, nw, nh))
        row_before = self.editor_picture(ROW0_AREA)
        row_before.save(os.path.join(self.out, "row-before-close.png"))
        self.desk.grab().save(os.path.join(self.out, "resized.png"))

        # Close Ardour's plug-in window as a user does (its window manager's close key), then open
        # it again from the mixer.
        mark = self.log_mark()
        self.desk.click(ppx + ppw // 2, max(1, ppy - 8))
        time.sleep(0.3)
        self.desk.key("alt+F4")
        if not wait_for(lambda: self.plugin_window() is None, 10, 0.25):
            raise StepFailed("Ardour's plug-in window did not close")
        time.sleep(1.0)
        self.focus_ardour("mixer")
        self.desk.click(*self.find_processor_entry(), double=True)
        reopened = wait_for(self.find_editor, 20, 0.25)
        if not reopened:
            raise StepFailed("Ardour's plug-in window did not open again")
        time.sleep(1.5)
        self.move_plugin_window_aside()
        self.editor_window = self.find_editor()
        if self.logged(r"UI Panel change - old:\d+ new:(9|1)\b", mark):
            raise StepFailed("the reopened editor did not come back to the matches")
        stopped = self.logged(r"sendBufferToPlayback - stop", playing_mark)
        rebuilt = self.logged(r"UI ctor states", mark)
        if rebuilt:
            # Ardour destroyed the editor with its window and made a new one (as it does with an
            # LV2 editor; a VST3 editor it hides and shows). Destroying our editor stops the
            # preview: the reopened one shows the matches, and the row is played again for the
            # removal below.
            if not stopped:
                raise StepFailed("the preview went on after Ardour destroyed our editor")
            replay = self.log_mark()
            self.desk.click(*self.at(ROW0_PLAY))
            if not wait_for(lambda: self.logged(r"sendBufferToPlayback(?! - stop)", replay), 20):
                raise StepFailed("the top row did not play again in the reopened editor")
            # The pointer leaves the row, as it was when the row was pictured before.
            ex, ey, ew, eh = self.editor_window
            self.desk.move(ex - 60, ey + eh // 2)
            time.sleep(1.0)
        elif stopped:
            raise StepFailed("the preview stopped as Ardour's window was resized, hidden or shown again")
        self.figures["editor_rebuilt_on_reopen"] = bool(rebuilt)
        row_after = self.editor_picture(ROW0_AREA)
        # A host that makes the editor anew (Ardour with LV2) may place its list a few pixels off.
        row_difference, _ = xdesk.aligned_difference(row_before, row_after, 8)
        self.figures["reopened_row_difference"] = row_difference
        row_after.save(os.path.join(self.out, "row-after-reopen.png"))
        if row_difference > 20:
            raise StepFailed("the top row looks different after reopening (%.1f per channel)" % row_difference)
        self.desk.grab().save(os.path.join(self.out, "reopened.png"))

        # Remove the plug-in from its track while its editor is open and the preview plays: a
        # click on its entry in the mixer strip and Ardour's delete key.
        mark = self.log_mark()
        self.focus_ardour("mixer")
        self.desk.click(*self.find_processor_entry())
        time.sleep(0.4)
        self.desk.key("Delete")
        if not wait_for(lambda: self.plugin_window() is None, 10, 0.25):
            raise StepFailed("the plug-in's window stayed after the plug-in was removed")
        time.sleep(3.0)
        if self.ardour.poll() is not None:
            raise StepFailed("Ardour ended (exit %s) when the plug-in was removed" % self.ardour.returncode)
        root = self.save_session()
        if any(p.get("type") == self.case.format for p in root.iter("Processor")):
            raise StepFailed("the plug-in is still in the saved session")
        bad = [line for line in self.plugin_log_text()[mark:].splitlines() if re.search(r"(?i)error|exception|assert|leak", line)]
        if bad:
            raise StepFailed("our log has errors after the removal: " + " | ".join(bad[:3]))
        reopened = ("Ardour made a new editor, which the preview stopped with as designed; played again" if rebuilt
                    else "the editor was hidden and shown, the preview still playing")
        return "resized to %d x %d (Ardour's window %d x %d); closed and reopened on the matches (%s), the top row as it was (%.1f); removed while it played: Ardour went on and saved, no error in our log" % (
            nw, nh, ppw, pph, reopened, row_difference)

    # ------------------------------------------------------------------ the run
    def run(self):
        return self.run_case(self.run_steps, self.keep_running)

    def run_steps(self):
        self.start_service()
        self.prepare_home()
        self.prepare_session()
        self.start_display()
        self.start_ardour()
        self.step("editor-in-ardour", lambda: (self.open_editor(), self.check_login_panel())[1])
        if self.args.until != "editor-in-ardour":
            self.step("typed-login", self.type_and_login)
        if self.args.until not in ("editor-in-ardour", "typed-login"):
            self.step("record-and-roll", self.record_and_roll)
            self.step("preview-heard", self.play_top_row)
            self.step("buy-and-drag", self.buy_and_drag)
            self.step("resize-reopen-remove", self.resize_close_reopen_remove)

    def keep_running(self):
        if self.args.keep:
            log("kept running on display %s until this program is stopped" % getattr(self, "display", "?"))
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
            signal.sigwait({signal.SIGTERM, signal.SIGINT})


def superclock_samples(text):
    """A length or position as Ardour 7 writes it in samples: "a<superclock ticks>", a length
    also with "@<where it starts>"."""
    value = (text or "").split("@")[0]
    if not re.fullmatch(r"a\d+", value):
        raise StepFailed("a length Ardour wrote in an unknown form: %r" % text)
    return round(int(value[1:]) * RATE / SUPERCLOCK_PER_SECOND)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--out", default=os.path.join(ROOT, "out", "ardour-gui"))
    parser.add_argument("--case", action="append", help="BPM-BEATS/NOTE; default 120-4/4 and 96-3/4")
    parser.add_argument("--library", help="the local service's loop library folder")
    parser.add_argument("--keep", action="store_true", help="leave Ardour running until this program is stopped")
    parser.add_argument("--until", help="the last step to run")
    parser.add_argument("--bundle", help="the VST3 bundle (default: the build's)")
    parser.add_argument("--lv2-bundle", help="the LV2 bundle (default: the build's)")
    parser.add_argument("--format", action="append", choices=["vst3", "lv2"],
                        help="the plug-in format, once or twice; default vst3")
    parser.add_argument("--window-manager", choices=["openbox", "none"], default="openbox",
                        help="none: the bare display, where the keyboard follows the pointer")
    args = parser.parse_args()
    artefacts = os.path.join(args.build, "source", "QlsPlugin_artefacts", "Release")
    args.bundles = {"vst3": args.bundle or os.path.join(artefacts, "VST3", "QuilloraLoopScout.vst3"),
                    "lv2": args.lv2_bundle or os.path.join(artefacts, "LV2", "QuilloraLoopScout.lv2")}
    args.format = args.format or ["vst3"]
    args.service = os.path.join(args.build, "server", "source", "quillora-service")
    for path in [args.bundles[f] for f in args.format] + [args.service]:
        if not os.path.exists(path):
            sys.exit("ardour_gui_session: %s is missing; build it first" % path)

    started = time.monotonic()
    cases = [Case(text, f) for f in args.format for text in args.case or ["120-4/4", "96-3/4"]]
    # A GUI driven from outside meets Ardour's own moods (Ardour 7.3 now and then corrupts its heap
    # and dies, with no plug-in too; a dialog of its own can take a key). A fault of ours fails both.
    results, ok = run_cases(cases, lambda case: Session(args, case), "Ardour's own moods")
    log("ardour gui: %s in %.0f s; pictures in %s" % ("; ".join(results), time.monotonic() - started, args.out))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
