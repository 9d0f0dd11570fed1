"""Runs Windows programs under 64-bit Wine on a private X display for the
Setup and Iconsweep tests: the Wine prefix, the Xvfb display, the probe
program that acts as the user, the installer kit with its stub programs,
and reading the pictures the probe captures."""
import os
import select
import shutil
import signal
import struct
import subprocess
import time
import zlib

WINE_CANDIDATES = ["/usr/lib/wine/wine64", "wine64", "/usr/bin/wine"]
WINESERVER_CANDIDATES = ["/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver"]
WINE_FONTS = "/usr/share/wine/fonts"   # Debian's fonts-wine: Tahoma and the other system fonts
# The CJK font of the prefix (Debian's fonts-wqy-microhei). It stands in for
# SimSun, the font behind "MS Shell Dlg" on Simplified Chinese Windows XP:
# it carries the About box's Chinese texts, and having no bold member it is
# emboldened by the system when the face asks for bold. (The Tahoma Bold of
# fonts-wine has the outlines of the regular weight, so bold text drawn
# with it looks regular.)
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
CJK_FAMILY = "WenQuanYi Micro Hei"
SCREEN = "1280x1024x24"
# Written to the prefix's ready file; a prefix made otherwise (by an older
# version of this file) is made afresh.
PREFIX_KIND = "fonts of Simplified Chinese Windows XP"


def _which(candidates):
    for c in candidates:
        path = c if os.path.isabs(c) else shutil.which(c)
        if path and os.access(path, os.X_OK):
            return path
    raise RuntimeError("not found: " + " or ".join(candidates))


class TestFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(what, predicate, timeout, interval=0.05):
    """Polls predicate until it answers a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(interval)


class WineEnv:
    """A Wine prefix in the build folder and, while started, an X display."""

    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.home = self.prefix + "-home"
        self.wine = _which(WINE_CANDIDATES)
        self.wineserver = _which(WINESERVER_CANDIDATES)
        self.xvfb = None
        self.env = dict(os.environ)
        # A home of its own: Wine links the user's desktop to $HOME/Desktop,
        # and nothing here may touch the real one.
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_DESKTOP_DIR": os.path.join(self.home, "Desktop"),
        })
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    # The prefix -----------------------------------------------------------
    def make_prefix(self):
        """Makes a fresh prefix (the first boot takes a while)."""
        check(os.path.exists(CJK_FONT), "no CJK font at %s (scripts/install_deps.sh installs "
              "fonts-wqy-microhei)" % CJK_FONT)
        self.kill_wine()
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.home)
        subprocess.run([self.wine, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600, check=False)
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=300, check=False)
        # No window manager runs on the test display: Wine draws the frames
        # and captions of windows itself.
        self.reg_add("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N")
        self.reg_add("HKCU\\Software\\Wine\\X11 Driver", "Decorated", "N")
        # Fonts as on Simplified Chinese Windows XP: "MS Shell Dlg" is SimSun,
        # here the CJK font under that name (Tahoma links to SimSun as well).
        self.reg_add("HKCU\\Software\\Wine\\Fonts\\Replacements", "SimSun", CJK_FAMILY)
        self.reg_add("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                     "MS Shell Dlg", "SimSun")
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=300, check=False)
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        check(os.path.isdir(fonts), "wineboot made no prefix in " + self.prefix)
        if os.path.isdir(WINE_FONTS):
            for name in os.listdir(WINE_FONTS):
                if name.lower().endswith(".ttf"):
                    shutil.copy(os.path.join(WINE_FONTS, name), fonts)
        shutil.copy(CJK_FONT, fonts)
        with open(os.path.join(self.prefix, "ready"), "w") as f:
            f.write(PREFIX_KIND + "\n")

    def has_prefix(self):
        try:
            with open(os.path.join(self.prefix, "ready")) as f:
                return f.read().strip() == PREFIX_KIND
        except OSError:
            return False

    def unix_path(self, win_path):
        check(win_path[:3].upper() == "C:\\", "not on drive C: " + win_path)
        return os.path.join(self.prefix, "drive_c", *[p for p in win_path[3:].split("\\") if p])

    # The display ------------------------------------------------------------
    def start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], 1)
            if ready:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.strip().decode()

    def stop(self):
        self.kill_wine()
        if self.xvfb:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None

    def kill_wine(self):
        """Ends every process of this prefix (and only of this prefix)."""
        if os.path.isdir(self.prefix):
            subprocess.run([self.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=False)
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=60, check=False)

    # Running programs -----------------------------------------------------
    def run(self, args, timeout=120):
        return subprocess.run([self.wine] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout, check=False)

    def reg_add(self, key, value=None, data=None):
        args = ["reg", "add", key, "/f"]
        if value is not None:
            args += ["/v", value, "/d", data]
        check(self.run(args).returncode == 0, "reg add failed: " + key)

    def reg_delete(self, key):
        self.run(["reg", "delete", key, "/f"])   # absent is fine

    def reg_exists(self, key):
        return self.run(["reg", "query", key]).returncode == 0

    def set_windows_version(self, exe_name, version):
        """Wine's per-program Windows version (winxp, win7, win10, ...)."""
        self.reg_add("HKCU\\Software\\Wine\\AppDefaults\\" + exe_name, "Version", version)


class Probe:
    """The probe program under Wine, answering one line per command."""

    def __init__(self, env, probe_exe, extra_env=None):
        process_env = dict(env.env)
        process_env.update(extra_env or {})
        self.process = subprocess.Popen([env.wine, probe_exe], env=process_env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.buffer = b""

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            check(left > 0, "the probe did not answer")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                check(chunk, "the probe ended")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8").rstrip("\r")

    def cmd(self, *args, timeout=60):
        self.process.stdin.write(("\t".join(str(a) for a in args) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        return self._read_line(timeout)

    def ok(self, *args, timeout=60):
        answer = self.cmd(*args, timeout=timeout)
        check(answer == "ok" or answer.startswith("ok "), "probe %s: %s" % (args[0], answer))
        return answer[3:]

    def close(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()

    # Conveniences
    def launch(self, exe, cwd):
        return int(self.ok("launch", exe, cwd))

    def running(self, pid):
        return self.ok("running", pid) == "1"

    def wait_exit(self, pid, seconds):
        answer = self.cmd("wait_exit", pid, int(seconds * 1000), timeout=seconds + 30)
        return None if answer == "timeout" else int(answer.split()[1])

    def find_window(self, pid, title="*", seconds=30):
        answer = self.cmd("find_window", pid, title, int(seconds * 1000), timeout=seconds + 30)
        check(answer.startswith("ok "), "no window %r of process %s" % (title, pid))
        fields = answer.split()
        return fields[1], tuple(int(v) for v in fields[2:6])

    def control(self, hwnd, control_id):
        fields = self.ok("control", hwnd, control_id).split()
        return {"visible": fields[0] == "1", "enabled": fields[1] == "1",
                "rect": tuple(int(v) for v in fields[2:6])}

    def children(self, hwnd):
        answer = self.cmd("children", hwnd)
        check(answer.startswith("ok"), "probe children: " + answer)
        result = []
        for item in answer.split("\t")[1:]:
            cid, cls, visible, icon, text = item.split("|", 4)
            result.append({"id": int(cid), "class": cls, "visible": visible == "1",
                           "icon": icon == "1", "text": text})
        return result

    def render(self, env, face, pixels, bold, size, argb, text, name):
        """Text drawn by the probe as the Setup face draws its status text."""
        win_path = "C:\\shots\\%s.bmp" % name
        os.makedirs(env.unix_path("C:\\shots"), exist_ok=True)
        self.ok("render", face, pixels, 1 if bold else 0, size[0], size[1], "%08x" % argb, win_path, text)
        return Picture.from_bmp(env.unix_path(win_path))

    def capture(self, env, rect, name):
        win_path = "C:\\shots\\%s.bmp" % name
        os.makedirs(env.unix_path("C:\\shots"), exist_ok=True)
        self.ok("capture", *rect, win_path)
        return Picture.from_bmp(env.unix_path(win_path))


class Picture:
    """An RGB picture: read from the probe's BMP files, written as PNG."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_bmp(cls, path):
        with open(path, "rb") as f:
            data = f.read()
        offset = struct.unpack_from("<I", data, 10)[0]
        width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
        check(bits == 24, "unexpected BMP depth")
        stride = (width * 3 + 3) & ~3
        rows = []
        for y in range(abs(height)):
            row_index = abs(height) - 1 - y if height > 0 else y
            row = data[offset + row_index * stride: offset + row_index * stride + width * 3]
            # BGR to RGB
            rgb = bytearray(len(row))
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
            rows.append(bytes(rgb))
        return cls(width, abs(height), b"".join(rows))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def region(self, left, top, right, bottom):
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, self.width), min(bottom, self.height)
        return [self.pixel(x, y) for y in range(top, bottom) for x in range(left, right)]

    def count(self, rect, colour, tolerance=40):
        return sum(1 for p in self.region(*rect)
                   if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))

    def differences(self, other, rect):
        """Pixels of rect that differ between two pictures of one size:
        (how many, their bounding box or None)."""
        left, top, right, bottom = rect
        xs, ys = [], []
        for y in range(max(top, 0), min(bottom, self.height)):
            a = self.rgb[(y * self.width + left) * 3:(y * self.width + right) * 3]
            b = other.rgb[(y * other.width + left) * 3:(y * other.width + right) * 3]
            if a == b:
                continue
            for x in range(right - left):
                if a[x * 3:x * 3 + 3] != b[x * 3:x * 3 + 3]:
                    xs.append(left + x)
                    ys.append(y)
        return len(xs), ((min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None)

    def crop(self, left, top, right, bottom):
        rows = [self.rgb[(y * self.width + left) * 3:(y * self.width + right) * 3]
                for y in range(top, bottom)]
        return Picture(right - left, bottom - top, b"".join(rows))

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)


# The programs under Setup's required folder.
PROGRAMS = {
    "pkg64": "required\\Driver\\ZorvUSB-win64-Qt5-Win7-3.4.8-Setup.exe",
    "pkg32": "required\\Driver\\ZorvUSB-win32-Qt5-Win7-3.4.8-Setup.exe",
    "sweep": "required\\Driver\\Iconsweep.exe",
    "xp": "required\\Driver\\4G\\XP_Vista\\InstallDriver.exe",
    "w7x64": "required\\Driver\\4G\\Win7\\DPInst64.exe",
    "w7": "required\\Driver\\4G\\Win7\\dpinst.exe",
    "app": "required\\Setup.exe",
    "hotfix": "required\\hotfix\\WindowsXP-KB955704-x86-CHS.exe",
}
RUNS = "C:\\runs"
STUB_LOG = RUNS + "\\stub-log.txt"
STUB_CTL = RUNS + "\\ctl"
STUB_ENV = {"STUB_LOG": STUB_LOG, "STUB_CTL": STUB_CTL}


class Kit:
    """Setup in a folder with a space in its name, the stub installer at
    every program path under required\\ (or some of them missing), and a
    decoy where a program path cut at its first space would lead."""

    def __init__(self, env, bin_dir, name, missing=(), no_required=False, real_iconsweep=False, folder=None):
        self.env = env
        self.folder = folder or "%s\\%s kit" % (RUNS, name)
        unix = env.unix_path(self.folder)
        shutil.rmtree(unix, ignore_errors=True)
        os.makedirs(unix)
        shutil.copy(os.path.join(bin_dir, "Setup.exe"), unix)
        stub = os.path.join(bin_dir, "stub_installer.exe")
        self.decoy = "%s\\%s.exe" % (RUNS, name)
        shutil.copy(stub, env.unix_path(self.decoy))
        if not no_required:
            for key, rel in PROGRAMS.items():
                if key in missing:
                    continue
                target = env.unix_path(self.folder + "\\" + rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                source = stub
                if key == "sweep" and real_iconsweep:
                    source = os.path.join(bin_dir, "Iconsweep.exe")
                shutil.copy(source, target)
        # A fresh log and control folder for this kit.
        for path in (STUB_LOG,):
            if os.path.exists(env.unix_path(path)):
                os.remove(env.unix_path(path))
        shutil.rmtree(env.unix_path(STUB_CTL), ignore_errors=True)
        os.makedirs(env.unix_path(STUB_CTL))

    @property
    def setup(self):
        return self.folder + "\\Setup.exe"

    def path(self, key):
        return self.folder + "\\" + PROGRAMS[key]

    def _control_file(self, kind, key):
        return os.path.join(self.env.unix_path(STUB_CTL), kind + "-" + PROGRAMS[key].split("\\")[-1])

    def hold(self, key):
        open(self._control_file("hold", key), "w").close()

    def release(self, key):
        try:
            os.remove(self._control_file("hold", key))
        except FileNotFoundError:
            pass

    def add_key_when_started(self, key, registry_key):
        with open(self._control_file("regadd", key), "w") as f:
            f.write(registry_key)

    def records(self):
        """The stub log: dicts with kind, path and the recorded fields."""
        path = self.env.unix_path(STUB_LOG)
        if not os.path.exists(path):
            return []
        result = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if fields[0] == "start" and len(fields) == 8:
                    result.append({"kind": "start", "path": fields[1], "cmdline": fields[2],
                                   "cwd": fields[3], "flags": int(fields[4], 16),
                                   "show": int(fields[5]), "time": filetime(fields[6]),
                                   "pid": fields[7]})
                elif fields[0] == "end" and len(fields) == 4:
                    result.append({"kind": "end", "path": fields[1], "time": filetime(fields[2]),
                                   "pid": fields[3]})
        return result

    def started(self):
        return [r["path"] for r in self.records() if r["kind"] == "start"]

    def wait_started(self, key, count=1, seconds=20):
        path = self.path(key).lower()
        return wait_until("start of " + PROGRAMS[key],
                          lambda: sum(1 for p in self.started() if p.lower() == path) >= count,
                          seconds)

    def wait_ended(self, key, count=1, seconds=20):
        path = self.path(key).lower()
        return wait_until("end of " + PROGRAMS[key],
                          lambda: sum(1 for r in self.records()
                                      if r["kind"] == "end" and r["path"].lower() == path) >= count,
                          seconds)

    def end_time(self, key, index=-1):
        ends = [r["time"] for r in self.records()
                if r["kind"] == "end" and r["path"].lower() == self.path(key).lower()]
        return ends[index]


def filetime(ticks):
    """FILETIME ticks to seconds of the Unix clock."""
    return int(ticks) / 1e7 - 11644473600
