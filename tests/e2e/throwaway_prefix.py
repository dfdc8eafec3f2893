"""A throw-away Wine prefix for tests that delete or move trees, or walk links.

A default prefix maps Z: to the Linux root and links the user's Desktop,
Documents and the like to $HOME: one such test gone wrong could delete this
machine's own files. This prefix has no Z: drive, real folders in place of the
user-folder links, and a throw-away drive D: that holds everything the test
runs (the programs, the setups, their folders). A delete that escapes its
folder can then reach only this prefix and that drive.

The prefix checks itself before every program it runs and refuses to run
anything when it is not so (UnsafePrefix).

    with ThrowAwayPrefix() as p:
        exe = p.put(vektest.ENGINE, "setup\\setup.exe")
        result = p.launch(exe, "/s")
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import vektest

WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver64")
BOOT_TIMEOUT_S = 180
SERVER_STOP_TIMEOUT_S = 30
DRIVE = "D:"
# Drive entries a prefix may keep: its own C: and the throw-away drive.
ALLOWED_DRIVES = {"c:", "d:"}
# Other dosdevices entries Wine makes are serial and parallel ports, not drives.
DEVICE_ENTRY = re.compile(r"^(com|lpt)\d+$|^[a-z]::$", re.IGNORECASE)


class UnsafePrefix(RuntimeError):
    """The prefix could reach files outside itself: nothing is run."""


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


class ThrowAwayPrefix:
    def __init__(self, display=None):
        self.root = tempfile.mkdtemp(prefix="vek-throwaway-")
        self.prefix = os.path.join(self.root, "prefix")
        self.drive = os.path.join(self.root, "drive_d")
        os.makedirs(self.drive)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINESERVER=WINESERVER)
        if display:
            self.env["DISPLAY"] = display
        self.server = None
        try:
            self._start_server()
            self._wine(["wineboot", "-i"], BOOT_TIMEOUT_S)
            # No window manager here: Wine would wait about 2 s on every hidden window.
            self._wine(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                       vektest.PROGRAM_TIMEOUT_S)
            # The server keeps the drive list it read at start: change it with no server running.
            self._stop_server()
            self._make_safe()
            self._start_server()
            self.verify()
            self.launcher = self.put(vektest.LAUNCHER, "vek-tools\\launcher.exe")
        except BaseException:
            self.close()
            raise

    # ---- set-up -------------------------------------------------------------

    def _start_server(self):
        # Foreground mode keeps the process the server itself; no inherited pipes.
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _stop_server(self):
        if self.server is None:
            return
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=SERVER_STOP_TIMEOUT_S)
        try:
            self.server.wait(timeout=SERVER_STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server = None

    def _make_safe(self):
        devices = os.path.join(self.prefix, "dosdevices")
        for name in os.listdir(devices):
            if name.lower() not in ALLOWED_DRIVES and not DEVICE_ENTRY.match(name):
                os.unlink(os.path.join(devices, name))
        os.symlink(self.drive, os.path.join(devices, "d:"))
        for folder in self._user_folders():
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    os.unlink(path)
                    os.makedirs(path)

    def _user_folders(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        return [os.path.join(users, u) for u in os.listdir(users) if os.path.isdir(os.path.join(users, u))]

    def verify(self):
        """Raises UnsafePrefix unless no drive but C: (inside the prefix) and
        D: (the throw-away drive) exists and no user folder is a link."""
        devices = os.path.join(self.prefix, "dosdevices")
        for name in os.listdir(devices):
            path = os.path.join(devices, name)
            if DEVICE_ENTRY.match(name):
                continue
            if name.lower() not in ALLOWED_DRIVES:
                raise UnsafePrefix(f"drive {name} ({os.path.realpath(path)}) is mapped")
            if not _inside(path, self.root):
                raise UnsafePrefix(f"drive {name} leads outside the throw-away folder: {os.path.realpath(path)}")
        if os.path.realpath(os.path.join(devices, "d:")) != os.path.realpath(self.drive):
            raise UnsafePrefix("drive D: is not the throw-away drive")
        for folder in self._user_folders():
            if os.path.islink(folder):
                raise UnsafePrefix(f"user folder {folder} is a link")
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not _inside(path, self.prefix):
                    raise UnsafePrefix(f"user folder {path} leads to {os.path.realpath(path)}")

    # ---- files on the throw-away drive --------------------------------------

    def path(self, win):
        """D:\\a\\b -> its Linux path."""
        if win[:2].upper() != DRIVE or (len(win) > 2 and win[2] != "\\"):
            raise ValueError(f"{win} is not on the throw-away drive")
        return os.path.join(self.drive, *[p for p in win[3:].split("\\") if p])

    def win(self, path):
        """A Linux path on the throw-away drive -> D:\\..."""
        if not _inside(path, self.drive):
            raise ValueError(f"{path} is not on the throw-away drive")
        rel = os.path.relpath(os.path.realpath(path), os.path.realpath(self.drive))
        return DRIVE + "\\" + ("" if rel == "." else rel.replace("/", "\\"))

    def put(self, source, win_rel):
        """Copies SOURCE (a file or a folder of this machine) to D:\\WIN_REL; returns its D: path."""
        target = os.path.join(self.drive, *win_rel.split("\\"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(source):
            shutil.copytree(source, target, symlinks=False)
        else:
            shutil.copyfile(source, target)
        return self.win(target)

    def scratch(self):
        """A fresh folder on the throw-away drive (Linux path)."""
        return tempfile.mkdtemp(dir=self.drive, prefix="t")

    # ---- running programs ---------------------------------------------------

    def _wine(self, args, timeout):
        return vektest.wine(args, timeout=timeout, env=self.env, cwd=self.drive)

    def wine(self, args, timeout=vektest.PROGRAM_TIMEOUT_S):
        """Runs a Windows program (a D: path or a program of Wine's own) with D:\\ as current folder."""
        self.verify()
        return self._wine(args, timeout)

    def launch(self, program, cmdline="", env=None, cwd=None, timeout_ms=vektest.PROGRAM_TIMEOUT_S * 1000):
        """Starts PROGRAM (a D: path) with the raw command-line tail CMDLINE
        through the launcher; returns vektest.Result with the full exit code.
        CWD (a Windows path, default D:\\) is the program's current folder."""
        work = tempfile.mkdtemp(dir=self.drive, prefix="launch")
        try:
            cmdfile = os.path.join(work, "cmdline.txt")
            with open(cmdfile, "w", encoding="utf-8") as f:
                f.write('"' + program + '"' + (" " + cmdline if cmdline else ""))
            args = [self.launcher, "--timeout", str(timeout_ms), "--cmdline-file", self.win(cmdfile),
                    "--cwd", cwd or DRIVE + "\\"]
            for k, v in (env or {}).items():
                args += ["--env", f"{k}={v}"]
            args.append("--")
            p = self.wine(args, timeout=timeout_ms / 1000 + vektest.WINE_SLACK_S)
            out = p.stdout.decode("utf-8", "replace")
            m = re.search(r"exitcode: (\d+)", out)
            return vektest.Result(int(m.group(1)) if m else None, out)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def popen(self, args):
        """Starts a Windows program (a D: path) in the background; the caller waits for it."""
        self.verify()
        return subprocess.Popen([vektest.WINE_RUN] + list(args), env=self.env, cwd=self.drive,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self._stop_server()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ThrowAwayTestCase(unittest.TestCase):
    """One throw-away prefix for the class; each test gets a scratch folder on
    its drive (self.tmp, a Linux path) and self.win() to name it from Windows."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = ThrowAwayPrefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def setUp(self):
        self.tmp = self.prefix.scratch()
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def win(self, path):
        return self.prefix.win(path)
