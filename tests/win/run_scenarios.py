#!/usr/bin/env python3
"""Scenario tests of Setup and Iconsweep: the x86_64 builds run under
64-bit Wine on a private Xvfb display, driven by the probe program as a user
would drive them, with the stub installer at every program path.

    run_scenarios.py --bin DIR --prefix DIR --group NAME
    run_scenarios.py --bin DIR --prefix DIR --make-prefix
    run_scenarios.py --bin DIR --prefix DIR --screenshots OUTDIR

Groups: decisions, parts, steps, keys, versions, stopping, instance, button, iconsweep.
"""
import argparse
import os
import sys
import time
import traceback

from wine_env import (RUNS, Kit, Picture, Probe, STUB_ENV, TestFailure, WineEnv, check,
                      wait_until)

HOTFIX_SUBKEY = "Software\\Microsoft\\Windows NT\\CurrentVersion\\HotFix\\KB955704"
HOTFIX_KEY = "HKLM\\" + HOTFIX_SUBKEY

# Controls of the dialog.
IDC_STATUS, IDC_ROW1, IDC_ROW2, IDC_ROW3 = 1000, 1001, 1002, 1003
IDC_INSTALL, IDC_CLOSE, IDC_COMPLETE = 1008, 1010, 1012
WM_COMMAND, WM_SYSCOMMAND, SC_CLOSE, IDOK, IDCANCEL = 0x111, 0x112, 0xF060, 1, 2
IDM_ABOUTBOX = 0x10
VK_RETURN, VK_ESCAPE, VK_SPACE, VK_UP, VK_F4 = 0x0D, 0x1B, 0x20, 0x26, 0x73

# The dialog template's font, and the template width (dialog units) of
# Install and Close, from which their places are computed.
DIALOG_FONT, DIALOG_FONT_POINTS, BUTTON_TEMPLATE_WIDTH = "MS Shell Dlg", 9, 50
# The face's font (GDI+, pixels) and the prompt before Install.
FACE_FONT_PIXELS = 16
PROMPT_WAITING = ("Please click [Install], complete the installation of all components "
                  "according to the software installation wizard.")

# The face, in client pixels.
STATUS = (433, 207, 703, 297)
STATUS_ICON = (413, 207, 433, 227)
ROWS = [(433, 337, 703, 369), (433, 381, 703, 413), (433, 425, 703, 457)]
FACE_SIZE = (800, 560)
WHITE, BLUE, GREY, DARK = (255, 255, 255), (0, 80, 164), (113, 113, 113), (0x33, 0x33, 0x33)
SCREEN_SIZE = (1280, 1024)


# Reading the face ------------------------------------------------------------
def row_look(pic, index):
    left, top, right, bottom = ROWS[index]
    icon = (left, top, left + 32, top + 32)
    text = (left + 32, top, right, bottom)
    area = (right - left) * (bottom - top)
    if pic.count(ROWS[index], WHITE, 0) == area:
        return "absent"
    blue_icon, grey_icon = pic.count(icon, BLUE, 60), pic.count(icon, GREY, 40)
    blue_text, grey_text = pic.count(text, BLUE, 60), pic.count(text, GREY, 40)
    plain_icon = pic.count(icon, WHITE, 0) == 32 * 32
    if blue_icon > 15 and blue_text > 20 and grey_text == 0:
        return "installed"
    if grey_icon > 15 and blue_icon == 0 and grey_text > 20 and blue_text == 0:
        return "installing"
    if plain_icon and grey_text > 20 and blue_text == 0:
        return "waiting"
    return "unclear(icon b%d g%d, text b%d g%d)" % (blue_icon, grey_icon, blue_text, grey_text)


def status_look(pic):
    """(warning icon shown, lines of blue status text as a rough count)."""
    icon = pic.count(STATUS_ICON, BLUE, 60) > 10
    icon_clear = pic.count(STATUS_ICON, WHITE, 0) == 20 * 20
    rows = [y for y in range(STATUS[1], STATUS[3])
            if pic.count((STATUS[0], y, STATUS[2], y + 1), BLUE, 60) > 0]
    height = (rows[-1] - rows[0] + 1) if rows else 0
    return ("icon" if icon else "no icon" if icon_clear else "icon unclear",
            "one line" if 0 < height <= 24 else "several lines" if height > 24 else "no text")


def expected_rows(state, hotfix):
    looks = []
    for step in (1, 2, 3):
        if step == 3 and not hotfix:
            looks.append("absent")
        elif step < state or state == 4:
            looks.append("installed")
        elif step == state:
            looks.append("installing")
        else:
            looks.append("waiting")
    return looks


class Session:
    """One running Setup and its dialog."""

    def __init__(self, ctx, kit, cwd="C:\\"):
        self.ctx, self.probe, self.kit = ctx, ctx.probe, kit
        self.pid = self.probe.launch(kit.setup, cwd)
        self.hwnd, self.rect = self.probe.find_window(self.pid, "*", 60)
        # The face is drawn once the dialog has shown; wait for the picture.
        wait_until("the dialog's face", lambda: self.shot().count((40, 40, 300, 100), BLUE, 30) > 100, 20)

    def shot(self, name="face"):
        return self.probe.capture(self.ctx.env, self.rect, name)

    def stable_shot(self, seconds=3):
        """A picture of the face once it has stopped changing."""
        pictures = [self.shot()]

        def settled():
            time.sleep(0.1)
            pictures.append(self.shot())
            return pictures[-1].rgb == pictures[-2].rgb
        wait_until("a settled face", settled, seconds, interval=0)
        return pictures[-1]

    def control(self, cid):
        info = self.probe.control(self.hwnd, cid)
        l, t, r, b = info["rect"]
        info["client"] = (l - self.rect[0], t - self.rect[1], r - self.rect[0], b - self.rect[1])
        return info

    def park_mouse(self):
        """Moves the mouse onto a plain part of the face, off every button."""
        self.probe.ok("move", self.rect[0] + 600, self.rect[1] + 530)

    def click(self, cid):
        self.probe.ok("click", self.hwnd, cid)
        self.park_mouse()

    def face(self, hotfix):
        pic = self.shot()
        install, complete = self.control(IDC_INSTALL), self.control(IDC_COMPLETE)
        buttons = []
        if install["visible"]:
            blue = pic.count(install["client"], BLUE, 30)
            buttons.append("Install " + ("enabled" if install["enabled"] and blue > 50 else
                                         "disabled" if not install["enabled"] and blue == 0 else "unclear"))
        if complete["visible"]:
            dark = pic.count(complete["client"], DARK, 30)
            buttons.append("Complete" if complete["enabled"] and dark > 30 else "Complete unclear")
        close = self.control(IDC_CLOSE)
        if close["visible"] and close["enabled"]:
            buttons.append("Close")
        return [row_look(pic, i) for i in range(3)], status_look(pic), buttons, pic

    def expect_state(self, state, hotfix, seconds=8):
        rows = expected_rows(state, hotfix)
        status = ("icon" if state == 0 else "no icon", "one line" if state == 4 else "several lines")
        buttons = (["Install enabled"] if state == 0 else ["Install disabled"] if state < 4
                   else ["Complete"]) + ["Close"]
        seen = []

        def matches():
            r, s, b, pic = self.face(hotfix)
            seen[:] = [r, s, b, pic]
            return r == rows and s == status and b == buttons
        try:
            wait_until("state %d" % state, matches, seconds, interval=0.2)
        except TestFailure:
            self.ctx.keep_picture(seen[3], "state%d" % state)
            raise TestFailure("state %d: rows %s, status %s, buttons %s; expected %s, %s, %s"
                              % (state, seen[0], seen[1], seen[2], rows, status, buttons))
        return seen[3]

    def check_full_repaint(self, label):
        """The face as the dialog's own repaints left it is the face a
        repaint of the whole window draws: no part of a changed text is cut
        off or left behind."""
        shown = self.shot()
        self.probe.ok("repaint", self.hwnd)
        full = self.stable_shot()
        count, box = shown.differences(full, (0, 0) + FACE_SIZE)
        if count:
            self.ctx.keep_picture(shown, label + "-shown")
            self.ctx.keep_picture(full, label + "-full-repaint")
            raise TestFailure("%s: %d pixels in %s differ from a full repaint" % (label, count, box))

    def key(self, vk, alt=False):
        """A key press on the dialog, made the active window first."""
        self.probe.ok("foreground", self.hwnd)
        self.probe.ok("key", vk, "alt" if alt else "")

    def wait_complete(self, seconds=15):
        wait_until("Complete", lambda: self.control(IDC_COMPLETE)["visible"], seconds, interval=0.05)
        return time.time()

    def close_and_wait(self, cid=IDC_CLOSE, seconds=5):
        self.click(cid)
        check(self.probe.wait_exit(self.pid, seconds) is not None, "Setup did not end after the button")

    def ensure_gone(self, others=()):
        """Ends this Setup (and other processes the probe started) after a
        scenario, also after a failed one."""
        if self.probe.running(self.pid):
            self.probe.ok("post", self.hwnd, WM_COMMAND, IDCANCEL, 0)
            if self.probe.wait_exit(self.pid, 10) is None:
                self.probe.ok("kill", self.pid)
        for pid in others:
            if self.probe.running(pid):
                self.probe.ok("kill", pid)


# Checks of the stub log -------------------------------------------------------
def check_run(kit, keys):
    """The programs started, in order, one at a time, each with no arguments,
    Setup's folder as working folder and shown normally; the decoy never."""
    records = kit.records()
    starts = [r for r in records if r["kind"] == "start"]
    expected = [kit.path(k) for k in keys]
    check([s["path"].lower() for s in starts] == [p.lower() for p in expected],
          "programs started: %s, expected %s" % ([s["path"] for s in starts], expected))
    for s in starts:
        check(s["cmdline"].strip().strip('"').lower() == s["path"].lower(),
              "command line of %s: %r" % (s["path"], s["cmdline"]))
        check(s["cwd"].rstrip("\\").lower() == kit.folder.lower(),
              "working folder of %s: %s" % (s["path"], s["cwd"]))
        check(s["flags"] & 0x101 == 0x101 and s["show"] == 5,
              "start-up flags of %s: %#x, show %d" % (s["path"], s["flags"], s["show"]))
    # Each program starts only after the one before has ended.
    ends = {r["pid"]: r["time"] for r in records if r["kind"] == "end"}
    for before, after in zip(starts, starts[1:]):
        check(before["pid"] in ends and ends[before["pid"]] <= after["time"],
              "%s started before %s ended" % (after["path"], before["path"]))
    check(kit.decoy.lower() not in [s["path"].lower() for s in starts], "the decoy ran")


# Scenario groups --------------------------------------------------------------
class Context:
    def __init__(self, env, bin_dir, failures_dir):
        self.env, self.bin_dir, self.failures_dir = env, bin_dir, failures_dir
        self.probe = None

    def exe(self, name):
        return os.path.join(self.bin_dir, name)

    def kit(self, name, **kw):
        return Kit(self.env, self.bin_dir, name, **kw)

    def keep_picture(self, pic, name):
        if pic and self.failures_dir:
            os.makedirs(self.failures_dir, exist_ok=True)
            pic.save_png(os.path.join(self.failures_dir, name + ".png"))

    def windows(self, version, hotfix_key):
        self.env.set_windows_version("Setup.exe", version)
        if hotfix_key:
            self.env.reg_add(HOTFIX_KEY)
        else:
            self.env.reg_delete(HOTFIX_KEY)


def full_install(ctx, name, version, hotfix_key, programs, hotfix_step, real_iconsweep=False):
    """Install through every step, holding each step's first program so
    that each state is seen; then the completed state and Complete."""
    ctx.windows(version, hotfix_key)
    kit = ctx.kit(name, real_iconsweep=real_iconsweep)
    first = programs[0]
    kit.hold(first)
    kit.hold("app")
    if hotfix_step:
        kit.hold("hotfix")
    s = Session(ctx, kit)
    try:
        s.expect_state(0, hotfix_step)
        s.click(IDC_INSTALL)
        kit.wait_started(first)
        s.expect_state(1, hotfix_step)
        s.check_full_repaint("%s-state1" % name)
        kit.release(first)
        kit.wait_started("app")
        s.expect_state(2, hotfix_step)
        s.check_full_repaint("%s-state2" % name)
        kit.release("app")
        if hotfix_step:
            kit.wait_started("hotfix")
            s.expect_state(3, hotfix_step)
            s.check_full_repaint("%s-state3" % name)
            kit.release("hotfix")
        seen = s.wait_complete()
        s.expect_state(4, hotfix_step)
        s.check_full_repaint("%s-state4" % name)
        last = kit.end_time("hotfix" if hotfix_step else "app")
        if hotfix_step:
            check(seen - last < 2.5, "completion came %.1f s after the hotfix, expected at once" % (seen - last))
        else:
            check(seen - last >= 2.8, "completion came %.1f s after the application installer, expected 3 s" % (seen - last))
        check_run(kit, programs + ["app"] + (["hotfix"] if hotfix_step else []))
        s.close_and_wait(IDC_COMPLETE)
    finally:
        s.ensure_gone()
    return kit


def check_face_font(ctx, s):
    """The face's texts are bold: the prompt before Install has the ink of
    the prompt drawn in bold in the face's font, not that of the regular
    weight; and this system draws that bold visibly heavier."""
    shown = s.shot().count(STATUS, BLUE, 60)
    size = (STATUS[2] - STATUS[0], STATUS[3] - STATUS[1])
    ink = {}
    for bold in (False, True):
        pic = s.probe.render(ctx.env, DIALOG_FONT, FACE_FONT_PIXELS, bold, size, 0xFF0050A4,
                             PROMPT_WAITING, "prompt-bold" if bold else "prompt-regular")
        ink[bold] = pic.count((0, 0) + size, BLUE, 60)
    check(ink[True] > ink[False] * 1.15,
          "bold text of %r is not heavier than regular here (%d and %d blue pixels)"
          % (DIALOG_FONT, ink[True], ink[False]))
    check(abs(shown - ink[True]) < abs(shown - ink[False]),
          "the prompt has %d blue pixels: bold has %d, regular %d" % (shown, ink[True], ink[False]))


def distinct_glyphs(pic, rect):
    """The dark ink of a two-character text in rect, split where its right
    part best covers its left part, still differs in that many pixels (every
    character of a missing font is the same empty box: 0)."""
    ink = {(x, y) for y in range(rect[1], rect[3]) for x in range(rect[0], rect[2])
           if max(pic.pixel(x, y)) < 128}
    if not ink:
        return 0
    x0 = min(x for x, _ in ink)
    width = max(x for x, _ in ink) - x0 + 1
    best = None
    for shift in range(max(width // 3, 1), width):
        left = {(x - x0, y) for x, y in ink if x < x0 + shift}
        right = {(x - x0 - shift, y) for x, y in ink if x >= x0 + shift}
        differing = len(left ^ right)
        best = differing if best is None else min(best, differing)
    return best


def check_about_glyphs(ctx, s, about, about_rect):
    """The About box's Chinese is drawn in a font that has it: the two
    characters of its button differ."""
    time.sleep(0.3)
    pic = s.probe.capture(ctx.env, about_rect, "about")
    button = s.probe.control(about, IDOK)["rect"]
    # Inside the button's frame and focus rectangle.
    inner = (button[0] - about_rect[0] + 5, button[1] - about_rect[1] + 5,
             button[2] - about_rect[0] - 5, button[3] - about_rect[1] - 5)
    differing = distinct_glyphs(pic, inner)
    if differing < 10:
        ctx.keep_picture(pic, "about-box")
        raise TestFailure("the About box's button shows two alike characters (%d pixels differ): "
                          "no font for its Chinese text" % differing)


def group_steps(ctx):
    """The whole installation on Windows XP with and without the hotfix, and
    the layout of the dialog."""
    full_install(ctx, "xp", "winxp", False, ["pkg32", "sweep", "xp"], True)
    full_install(ctx, "xp hotfixed", "winxp", True, ["pkg32", "sweep", "xp"], False)

    # The hotfix key appears during the application step (its installer adds
    # it): the hotfix step pauses and completes without starting the hotfix.
    ctx.windows("winxp", False)
    kit = ctx.kit("xp late key")
    kit.add_key_when_started("app", HOTFIX_SUBKEY)
    s = Session(ctx, kit)
    try:
        s.expect_state(0, True)
        s.click(IDC_INSTALL)
        seen = s.wait_complete(20)
        check(seen - kit.end_time("app") >= 2.8, "no pause before completion")
        s.expect_state(4, True)
        check_run(kit, ["pkg32", "sweep", "xp", "app"])
    finally:
        s.ensure_gone()
        ctx.env.reg_delete(HOTFIX_KEY)

    # Layout: centred on the screen, then 220 px right and 50 px up; the
    # controls where the face expects them; dragging; the About box.
    ctx.windows("win7", False)
    s = Session(ctx, ctx.kit("layout"))
    try:
        width, height = FACE_SIZE
        x = (SCREEN_SIZE[0] - width) // 2 + 220
        y = (SCREEN_SIZE[1] - height) // 2 - 50
        check(s.rect == (x, y, x + width, y + height), "dialog at %s, expected %s" % (s.rect, (x, y, x + width, y + height)))
        places = {IDC_STATUS: (433, 207, 703, 297), IDC_ROW1: ROWS[0], IDC_ROW2: ROWS[1], IDC_ROW3: ROWS[2]}
        for cid, rect in places.items():
            check(s.control(cid)["client"] == rect, "control %d at %s" % (cid, s.control(cid)["client"]))
        # Close and Install are placed by their template widths in pixels:
        # 50 dialog units as this system converts them for the template's font.
        template_width = int(s.probe.ok("dlu", DIALOG_FONT, DIALOG_FONT_POINTS,
                                        BUTTON_TEMPLATE_WIDTH, 14).split()[0])
        close = s.control(IDC_CLOSE)["client"]
        left = width - template_width
        check(close == (left, 0, left + 76, 42),
              "Close at %s, expected %s (template width %d px)" % (close, (left, 0, left + 76, 42), template_width))
        install, complete = s.control(IDC_INSTALL)["client"], s.control(IDC_COMPLETE)["client"]
        left = 433 + template_width + 43
        check(install == complete == (left, 457, left + 110, 457 + 44),
              "Install at %s, Complete at %s, expected %s (template width %d px)"
              % (install, complete, (left, 457, left + 110, 457 + 44), template_width))
        check_face_font(ctx, s)
        # A press on the face drags the window; one on a button does not.
        left, top = s.rect[0], s.rect[1]
        s.probe.ok("drag", left + 600, top + 520, left + 500, top + 470)
        moved = (left - 100, top - 50, left - 100 + width, top - 50 + height)
        wait_until("the dragged dialog", lambda: s.probe.ok("window_rect", s.hwnd) == " ".join(map(str, moved)), 5)
        close = s.control(IDC_CLOSE)["rect"]
        cx, cy = (close[0] + close[2]) // 2, (close[1] + close[3]) // 2
        s.probe.ok("drag", cx, cy, cx - 100, cy + 50)
        time.sleep(0.5)
        check(s.probe.ok("window_rect", s.hwnd) == " ".join(map(str, moved)), "a press on Close dragged the dialog")
        check(s.probe.running(s.pid), "a press on Close released off the button closed the dialog")
        # The About box from the system menu, as a user opens it: Alt+Space,
        # then Up to its item at the end (Wine's own "About Wine" item takes
        # the A of ours), then Enter; Enter closes it again.
        s.key(VK_SPACE, alt=True)
        wait_until("the system menu", lambda: s.probe.ok("menu_shown") == "1", 5)
        s.probe.ok("key", VK_UP)
        s.probe.ok("key", VK_RETURN)
        about, about_rect = s.probe.find_window(s.pid, "关于 Setup", 20)
        texts = [c["text"] for c in s.probe.children(about)]
        check("Setup，1.0 版" in texts and "确定" in texts, "About box shows %s" % texts)
        check_about_glyphs(ctx, s, about, about_rect)
        s.probe.ok("foreground", about)
        s.probe.ok("key", VK_RETURN)
        wait_until("About box closed",
                   lambda: s.probe.cmd("find_window", s.pid, "关于 Setup", 0) == "timeout", 10)
        check(s.probe.running(s.pid), "Setup ended with its About box")
    finally:
        s.ensure_gone()


HELD_PROGRAMS = ("pkg32", "app", "hotfix")   # each step's first program on XP without the hotfix


def held_kit(ctx, name):
    """A kit in which every step holds at its first program."""
    kit = ctx.kit(name)
    for key in HELD_PROGRAMS:
        kit.hold(key)
    return kit


def advance(s, kit, state, to):
    """From one state to a later one on XP without the hotfix, every step
    held at its first program."""
    for next_state in range(state + 1, to + 1):
        if next_state == 1:
            s.click(IDC_INSTALL)
        else:
            kit.release(HELD_PROGRAMS[next_state - 2])
        if next_state < 4:
            kit.wait_started(HELD_PROGRAMS[next_state - 1])
        else:
            s.wait_complete()
    s.expect_state(to, True)


def group_keys(ctx):
    """Enter, Escape and Alt+F4 in each state: Enter changes nothing (it is
    the dialog's OK, which does not end the installer); Escape and Alt+F4
    end Setup at once, leaving a running installer running and starting
    nothing more."""
    ctx.windows("winxp", False)
    kit = held_kit(ctx, "enter")
    s = Session(ctx, kit)
    try:
        for state in range(5):
            advance(s, kit, state - 1 if state else 0, state)
            started = kit.started()
            s.key(VK_RETURN)
            time.sleep(1.2)   # long enough for a dialog end or a step start
            check(s.probe.running(s.pid), "Enter in state %d ended Setup" % state)
            s.expect_state(state, True)
            check(kit.started() == started, "Enter in state %d started %s" % (state, kit.started()[len(started):]))
        s.close_and_wait(IDC_COMPLETE)
    finally:
        s.ensure_gone()

    for name, vk, alt in (("escape", VK_ESCAPE, False), ("alt-f4", VK_F4, True)):
        for state in range(5):
            kit = held_kit(ctx, "%s %d" % (name, state))
            s = Session(ctx, kit)
            try:
                advance(s, kit, 0, state)
                started = kit.started()
                s.key(vk, alt)
                check(s.probe.wait_exit(s.pid, 3) is not None, "%s in state %d did not end Setup" % (name, state))
                check(kit.started() == started, "%s in state %d: %s started" % (name, state, kit.started()[len(started):]))
                if 1 <= state <= 3:
                    held = kit.path(HELD_PROGRAMS[state - 1]).lower()
                    check(not [r for r in kit.records() if r["kind"] == "end" and r["path"].lower() == held],
                          "%s in state %d ended the running installer" % (name, state))
            finally:
                s.ensure_gone()
                for key in HELD_PROGRAMS:
                    kit.release(key)


def group_versions(ctx):
    """The programs of the driver step on each Windows version Wine offers."""
    # On Windows 7 with the real Iconsweep in the kit: the driver step
    # removes the downloader's shortcut from both desktops.
    desktops = [ctx.probe.ok("folder", csidl) for csidl in (0x19, 0x10)]
    for desktop in desktops:
        ctx.probe.ok("write", desktop + "\\ZorvUSB.lnk")
    full_install(ctx, "win7", "win7", False, ["pkg32", "w7"], False, real_iconsweep=True)
    for desktop in desktops:
        check(ctx.probe.ok("exists", desktop + "\\ZorvUSB.lnk") == "0", "the shortcut is left in " + desktop)
    full_install(ctx, "win10", "win10", False, ["pkg32", "sweep", "sweep"], False)
    # Versions beside those with programs of their own: XP x64 (5.2) next to
    # XP, Vista (6.0) next to 7, and 8.1 (6.3). The decision table covers
    # the rest.
    for version in ("winxp64", "vista", "win81"):
        ctx.windows(version, False)
        kit = ctx.kit(version)
        kit.hold("app")
        s = Session(ctx, kit)
        try:
            s.click(IDC_INSTALL)
            kit.wait_started("app")
            check_run(kit, ["pkg32", "sweep", "sweep", "app"])
        finally:
            s.ensure_gone()
            kit.release("app")
            kit.wait_ended("app")


def group_stopping(ctx):
    """A program missing, the required folder missing, Setup's path cut at
    MAX_PATH, and closing while a program runs or while the dialog pauses."""
    ctx.windows("winxp", True)
    for name, options, expected in (("no iconsweep", {"missing": ("sweep",)}, ["pkg32"]),
                                    ("no required", {"no_required": True}, [])):
        kit = ctx.kit(name, **options)
        s = Session(ctx, kit)
        try:
            s.click(IDC_INSTALL)
            if expected:
                kit.wait_ended(expected[-1])
            time.sleep(2.5)   # long enough for a next program to have started
            check_run(kit, expected)
            s.expect_state(1, False)
            check(s.probe.running(s.pid), "Setup ended on its own")
            s.close_and_wait()
        finally:
            s.ensure_gone()

    # Setup's own path cut at MAX_PATH (259 characters, the longest a
    # program starts from): the driver step shows that it cannot run (the
    # warning again, its row without the arrow) and nothing starts.
    base = RUNS + "\\long path kit"
    folder = base + "\\" + "p" * (259 - len("\\Setup.exe") - len(base) - 1)
    kit = ctx.kit("long path", folder=folder)
    check(len(kit.setup) == 259, "the long path is %d characters" % len(kit.setup))
    s = Session(ctx, kit)
    try:
        s.click(IDC_INSTALL)
        seen = []

        def failed():
            rows, status, buttons, _ = s.face(False)
            seen[:] = [rows, status, buttons]
            return (rows == ["waiting", "waiting", "absent"] and status == ("icon", "several lines")
                    and buttons == ["Install disabled", "Close"])
        try:
            wait_until("the failed driver step", failed, 8, interval=0.2)
        except TestFailure:
            raise TestFailure("cut path: rows %s, status %s, buttons %s" % tuple(seen))
        time.sleep(1.5)
        check_run(kit, [])
        s.check_full_repaint("cut-path")
        s.close_and_wait()
    finally:
        s.ensure_gone()

    # Closing while an installer runs: Setup ends at once, the installer
    # goes on, nothing else starts.
    kit = ctx.kit("close while running")
    kit.hold("pkg32")
    s = Session(ctx, kit)
    try:
        s.click(IDC_INSTALL)
        kit.wait_started("pkg32")
        started = time.monotonic()
        s.close_and_wait(IDC_CLOSE, seconds=5)
        check(time.monotonic() - started < 2.5, "Setup took %.1f s to end" % (time.monotonic() - started))
        check(not [r for r in kit.records() if r["kind"] == "end"], "the installer was ended with Setup")
        kit.release("pkg32")
        kit.wait_ended("pkg32")
        time.sleep(1.5)
        check_run(kit, ["pkg32"])
    finally:
        s.ensure_gone()
        kit.release("pkg32")

    # Closing from the system menu during the pause before completion.
    ctx.windows("win10", False)
    kit = ctx.kit("close in pause")
    s = Session(ctx, kit)
    try:
        s.click(IDC_INSTALL)
        kit.wait_ended("app")
        s.probe.ok("post", s.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0)
        started = time.monotonic()
        check(s.probe.wait_exit(s.pid, 5) is not None, "Setup did not end")
        check(time.monotonic() - started < 2.3, "Setup waited out its pause before ending")
    finally:
        s.ensure_gone()

    # Escape (the dialog's Cancel) before Install ends Setup without starting anything.
    kit = ctx.kit("escape")
    s = Session(ctx, kit)
    try:
        s.probe.ok("post", s.hwnd, WM_COMMAND, IDCANCEL, 0)
        check(s.probe.wait_exit(s.pid, 5) is not None, "Escape did not end Setup")
        check_run(kit, [])
    finally:
        s.ensure_gone()


def group_instance(ctx):
    """A second Setup while one runs: the warning box, whichever button, and
    the first goes on."""
    ctx.windows("win7", False)
    kit = ctx.kit("instance")
    first = Session(ctx, kit)
    seconds = []
    try:
        for button in (IDOK, IDCANCEL):
            second = ctx.probe.launch(kit.setup, "C:\\")
            seconds.append(second)
            box, _ = ctx.probe.find_window(second, "Warnning", 30)
            children = [c for c in ctx.probe.children(box) if c["visible"]]
            texts = [c["text"] for c in children]
            check("Setup is already running!" in texts, "box shows %s" % texts)
            buttons = sorted(c["id"] for c in children if c["class"].lower() == "button")
            check(buttons == [IDOK, IDCANCEL], "box buttons %s" % buttons)
            check(not [c for c in children if c["icon"]], "the box shows an icon")
            ctx.probe.ok("click", box, button)
            check(ctx.probe.wait_exit(second, 10) is not None, "the second Setup did not end")
            check(ctx.probe.running(first.pid), "the first Setup ended")
        first.expect_state(0, False)
        check_run(kit, [])
        first.close_and_wait()
    finally:
        first.ensure_gone(seconds)


def group_button(ctx):
    """The Close button's hover look comes and goes without leaving a trace,
    and the pressed Install button shows its disabled look."""
    ctx.windows("win7", False)
    kit = ctx.kit("hover")
    s = Session(ctx, kit)
    try:
        close = s.control(IDC_CLOSE)["client"]
        before = s.shot().crop(*close)
        check(before.count((0, 0, before.width, before.height), BLUE, 20) < 50, "Close looks hovered already")
        cx, cy = s.rect[0] + (close[0] + close[2]) // 2, s.rect[1] + (close[1] + close[3]) // 2
        s.probe.ok("move", cx, cy)
        wait_until("the hover look", lambda: s.shot().crop(*close).count(
            (0, 0, before.width, before.height), BLUE, 20) > before.width * before.height // 2, 5)
        s.park_mouse()
        after = []

        def restored():
            pic = s.shot().crop(*close)
            after[:] = [pic]
            return pic.count((0, 0, pic.width, pic.height), BLUE, 20) < 50
        try:
            wait_until("the hover look to go", restored, 5)
        except TestFailure:
            ctx.keep_picture(after[0], "close-after-hover")
            raise
        same = sum(1 for a, b in zip(before.region(0, 0, before.width, before.height),
                                     after[0].region(0, 0, before.width, before.height))
                   if max(abs(x - y) for x, y in zip(a, b)) <= 8)
        check(same == before.width * before.height,
              "Close after the hover differs from before in %d pixels" % (before.width * before.height - same))
        # A disabled button stays disabled-looking under the mouse.
        kit.hold("pkg32")
        s.click(IDC_INSTALL)
        install = s.control(IDC_INSTALL)
        s.probe.ok("move", (install["rect"][0] + install["rect"][2]) // 2, (install["rect"][1] + install["rect"][3]) // 2)
        time.sleep(0.5)
        pic = s.shot().crop(*install["client"])
        check(pic.count((0, 0, pic.width, pic.height), BLUE, 30) == 0, "the disabled Install reacts to the mouse")
    finally:
        s.ensure_gone()
        kit.release("pkg32")


def group_iconsweep(ctx):
    """Iconsweep deletes exactly ZorvUSB.lnk from both desktops."""
    common = ctx.probe.ok("folder", 0x19)
    user = ctx.probe.ok("folder", 0x10)
    check(common.lower() != user.lower(), "the two desktops are one folder")
    others = ["Other.lnk", "ZorvUSB.lnk.bak", "ZorvUSB.url", "zorvusb-notes.txt"]
    runs = "C:\\runs"
    ctx.probe.ok("mkdir", runs)
    sweep = ctx.exe("Iconsweep.exe")
    target = runs + "\\Iconsweep.exe"
    import shutil
    shutil.copy(sweep, ctx.env.unix_path(target))

    def run_sweep():
        pid = ctx.probe.launch(target, "C:\\")
        check(ctx.probe.wait_exit(pid, 30) is not None, "Iconsweep did not end")

    cases = [  # shortcut on the common desktop, on the user's, runs
        (True, True, 1), (False, True, 1), (False, False, 1), (True, True, 2)]
    for on_common, on_user, runs_count in cases:
        for folder, present in ((common, on_common), (user, on_user)):
            for name in others:
                ctx.probe.ok("write", folder + "\\" + name)
            path = folder + "\\ZorvUSB.lnk"
            if present:
                ctx.probe.ok("write", path)
            elif ctx.probe.ok("exists", path) == "1":
                ctx.probe.ok("remove", path)
        for _ in range(runs_count):
            run_sweep()
        for folder in (common, user):
            check(ctx.probe.ok("exists", folder + "\\ZorvUSB.lnk") == "0",
                  "shortcut left in %s (case %s)" % (folder, (on_common, on_user, runs_count)))
            for name in others:
                check(ctx.probe.ok("exists", folder + "\\" + name) == "1",
                      "%s deleted from %s" % (name, folder))


GROUPS = {
    "steps": group_steps,
    "keys": group_keys,
    "versions": group_versions,
    "stopping": group_stopping,
    "instance": group_instance,
    "button": group_button,
    "iconsweep": group_iconsweep,
}


def screenshots(ctx, out_dir):
    """One picture of each state of the dialog, of the About box and of the
    second-instance warning."""
    os.makedirs(out_dir, exist_ok=True)
    ctx.windows("winxp", False)
    kit = held_kit(ctx, "screenshots")
    s = Session(ctx, kit)

    def save(pic, name):
        pic.save_png(os.path.join(out_dir, name + ".png"))
        print("wrote", os.path.join(out_dir, name + ".png"))
    try:
        save(s.expect_state(0, True), "state0-waiting")
        s.probe.ok("post", s.hwnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0)
        about, rect = s.probe.find_window(s.pid, "关于 Setup", 20)
        time.sleep(0.5)
        save(s.probe.capture(ctx.env, rect, "about"), "about-box")
        s.probe.ok("post", about, WM_COMMAND, IDOK, 0)
        second = ctx.probe.launch(kit.setup, "C:\\")
        box, rect = ctx.probe.find_window(second, "Warnning", 30)
        time.sleep(0.5)
        save(s.probe.capture(ctx.env, rect, "instance"), "already-running")
        ctx.probe.ok("post", box, WM_COMMAND, IDOK, 0)
        ctx.probe.wait_exit(second, 10)
        s.click(IDC_INSTALL)
        for state, key, name in ((1, "pkg32", "state1-driver"), (2, "app", "state2-application"),
                                 (3, "hotfix", "state3-hotfix")):
            kit.wait_started(key)
            save(s.expect_state(state, True), name)
            kit.release(key)
        s.wait_complete()
        save(s.expect_state(4, True), "state4-complete")
    finally:
        s.ensure_gone()


def run_decisions(ctx):
    result = ctx.env.run([ctx.exe("setup_decisions_test.exe")], timeout=120)
    sys.stdout.write(result.stdout.decode("utf-8", "replace"))
    check(result.returncode == 0, "the decision table failed")


def run_parts(ctx):
    """Starting, awaiting and pausing without a stop event, and decoding a
    picture with GDI+ out of memory: faults Wine cannot produce in Setup."""
    result = ctx.env.run([ctx.exe("setup_steps_test.exe")], timeout=60)
    sys.stdout.write(result.stdout.decode("utf-8", "replace"))
    check(result.returncode == 0, "the step parts failed")


PROGRAM_GROUPS = {"decisions": run_decisions, "parts": run_parts}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="folder of the x86_64 Windows programs")
    parser.add_argument("--prefix", required=True, help="Wine prefix folder (made when missing)")
    parser.add_argument("--make-prefix", action="store_true", help="make a fresh prefix and end")
    parser.add_argument("--group", action="append", choices=sorted(PROGRAM_GROUPS) + sorted(GROUPS))
    parser.add_argument("--screenshots", metavar="DIR", help="save a picture of each dialog state")
    args = parser.parse_args()

    env = WineEnv(args.prefix)
    if args.make_prefix or not env.has_prefix():
        started = time.monotonic()
        env.make_prefix()
        print("made the Wine prefix in %.0f s" % (time.monotonic() - started))
        if args.make_prefix:
            return 0
    ctx = Context(env, os.path.abspath(args.bin), os.path.join(os.path.dirname(env.prefix), "failures"))
    groups = args.group or ([] if args.screenshots else sorted(PROGRAM_GROUPS) + sorted(GROUPS))
    failed = []
    env.start_display()
    try:
        ctx.probe = Probe(env, ctx.exe("probe.exe"), STUB_ENV)
        ctx.probe.ok("mkdir", "C:\\runs")
        if args.screenshots:
            screenshots(ctx, os.path.abspath(args.screenshots))
        for name in groups:
            started = time.monotonic()
            try:
                (PROGRAM_GROUPS.get(name) or GROUPS[name])(ctx)
                print("PASS %s (%.0f s)" % (name, time.monotonic() - started))
            except Exception as error:  # report every group, then fail
                failed.append(name)
                print("FAIL %s: %s" % (name, error))
                if not isinstance(error, TestFailure):
                    traceback.print_exc()
    finally:
        if ctx.probe:
            ctx.probe.close()
        env.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
