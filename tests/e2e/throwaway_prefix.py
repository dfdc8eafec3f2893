"""A throw-away Wine prefix for tests that delete or move trees, or walk links.

A default prefix maps Z: to the Linux root and links the user's Desktop,
Documents and the like to $HOME: one such test gone wrong could delete this
machine's own files. This prefix has no Z: drive, real folders in place of the
user-folder links, and a throw-away drive D: that holds everything the test
runs (the programs, the setups, their folders); shares (\\\\server\\share) lead
to folders on that drive.

Wine still reaches the whole Linux tree through "\\\\?\\unix\\..." paths, which no
prefix setting takes away. So every Wine process of the prefix runs as an
account of its own (ACCOUNT) that owns nothing on this machine but the
prefix's folder, whose name the other processes of that account cannot list:
what a delete that escapes its folder can reach is this prefix and that drive.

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
# Shares: dosdevices/unc/<server>/<share>, each leading to a folder on the throw-away drive.
SHARES = "unc"
# The account the prefix's processes run as ("nobody" on Debian): it owns
# nothing of this machine's. Switching to it takes root.
ACCOUNT_UID = ACCOUNT_GID = 65534


class UnsafePrefix(RuntimeError):
    """The prefix could reach files outside itself: nothing is run."""


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


class ThrowAwayPrefix:
    def __init__(self, display=None):
        # ROOT stays this process's and can be entered but not listed by the
        # account; HOME, the account's, has a name nobody else is told.
        self.root = tempfile.mkdtemp(prefix="vek-throwaway-")
        try:
            os.chmod(self.root, 0o711)
            self.home = tempfile.mkdtemp(dir=self.root)
            self.prefix = os.path.join(self.home, "prefix")
            self.drive = os.path.join(self.home, "drive_d")
            os.makedirs(self.drive)
            self.wine_run = os.path.join(self.home, "wine-run.sh")
            shutil.copyfile(vektest.WINE_RUN, self.wine_run)
            os.chmod(self.wine_run, 0o755)
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINESERVER=WINESERVER, HOME=self.home)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            self.env.pop(name, None)
        if display:
            self.env["DISPLAY"] = display
        self.server = None
        try:
            self._check_account()
            self._hand_over()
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

    # ---- the account ----------------------------------------------------------

    @staticmethod
    def _check_account():
        if os.geteuid() != 0:
            raise UnsafePrefix("the prefix must run as an account of its own, and only root can switch to it")
        if ACCOUNT_UID == 0:
            raise UnsafePrefix("the prefix's account is root")

    def _as_account(self, args):
        return ["setpriv", f"--reuid={ACCOUNT_UID}", f"--regid={ACCOUNT_GID}", "--clear-groups"] + list(args)

    def _hand_over(self):
        """Gives the account what this process made in its folder since the
        last run; links themselves, never what they lead to."""
        for folder, subfolders, files in os.walk(self.home):
            for name in [folder] + [os.path.join(folder, n) for n in subfolders + files]:
                st = os.lstat(name)
                if st.st_uid != ACCOUNT_UID or st.st_gid != ACCOUNT_GID:
                    os.lchown(name, ACCOUNT_UID, ACCOUNT_GID)

    # ---- set-up -------------------------------------------------------------

    def _start_server(self):
        # Foreground mode keeps the process the server itself; no inherited pipes.
        self.server = subprocess.Popen(self._as_account([WINESERVER, "-f", "-p"]), env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def _stop_server(self):
        if self.server is None:
            return
        subprocess.run(self._as_account([WINESERVER, "-k"]), env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=SERVER_STOP_TIMEOUT_S)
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
                path = os.path.join(devices, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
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
        D: (the throw-away drive) exists, every share leads to a folder on
        D:, no user folder is a link, and the account is not this machine's
        root."""
        self._check_account()
        devices = os.path.join(self.prefix, "dosdevices")
        for name in os.listdir(devices):
            path = os.path.join(devices, name)
            if DEVICE_ENTRY.match(name):
                continue
            if name.lower() == SHARES and os.path.isdir(path) and not os.path.islink(path):
                self._verify_shares(path)
                continue
            if name.lower() not in ALLOWED_DRIVES:
                raise UnsafePrefix(f"drive {name} ({os.path.realpath(path)}) is mapped")
            if not _inside(path, self.home):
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

    def _verify_shares(self, shares):
        for server in os.listdir(shares):
            folder = os.path.join(shares, server)
            if os.path.islink(folder) or not os.path.isdir(folder):
                raise UnsafePrefix(f"share server {server} is no folder of its own")
            for share in os.listdir(folder):
                if not _inside(os.path.join(folder, share), self.drive):
                    raise UnsafePrefix(f"share \\\\{server}\\{share} leads outside the throw-away drive: "
                                       f"{os.path.realpath(os.path.join(folder, share))}")

    # ---- files on the throw-away drive --------------------------------------

    def path(self, win):
        """D:\\a\\b (or C:\\a\\b, the prefix's own drive) -> its Linux path."""
        drive = win[:2].upper()
        if drive not in ("C:", DRIVE) or (len(win) > 2 and win[2] != "\\"):
            raise ValueError(f"{win} is on no drive of the throw-away prefix")
        base = self.drive if drive == DRIVE else os.path.join(self.prefix, "drive_c")
        return os.path.join(base, *[p for p in win[3:].split("\\") if p])

    def win(self, path):
        """A Linux path on the throw-away drive (or on the prefix's C:) -> D:\\... (C:\\...)"""
        drive_c = os.path.join(self.prefix, "drive_c")
        for letter, base in ((DRIVE, self.drive), ("C:", drive_c)):
            if _inside(path, base):
                rel = os.path.relpath(os.path.realpath(path), os.path.realpath(base))
                return letter + "\\" + ("" if rel == "." else rel.replace("/", "\\"))
        raise ValueError(f"{path} is on no drive of the throw-away prefix")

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

    def share(self, server, name, folder):
        """Makes \\\\SERVER\\NAME lead to FOLDER (a Linux path on the throw-away drive); returns that UNC path."""
        if not _inside(folder, self.drive):
            raise ValueError(f"{folder} is not on the throw-away drive")
        servers = os.path.join(self.prefix, "dosdevices", SHARES, server)
        os.makedirs(servers, exist_ok=True)
        os.symlink(folder, os.path.join(servers, name))
        return "\\\\" + server + "\\" + name

    # ---- running programs ---------------------------------------------------

    def _run_args(self, args):
        return self._as_account([self.wine_run] + list(args))

    def _wine(self, args, timeout):
        return vektest._run_to_files(self._run_args(args), timeout, env=self.env, cwd=self.drive)

    def _ready(self):
        self._hand_over()
        self.verify()

    def wine(self, args, timeout=vektest.PROGRAM_TIMEOUT_S):
        """Runs a Windows program (a D: path or a program of Wine's own) with D:\\ as current folder."""
        self._ready()
        return self._wine(args, timeout)

    def start(self, program, cmdline="", env=None, cwd=None, timeout_ms=vektest.PROGRAM_TIMEOUT_S * 1000):
        """Starts PROGRAM (a D: path) through the launcher with the raw
        command-line tail CMDLINE and returns at once; finish() on the answer
        waits and gives vektest.Result with the full exit code. CWD (a
        Windows path, default D:\\) is the program's current folder."""
        return _Started(self, program, cmdline, env, cwd, timeout_ms)

    def launch(self, program, cmdline="", env=None, cwd=None, timeout_ms=vektest.PROGRAM_TIMEOUT_S * 1000):
        """start() and finish() in one."""
        return self.start(program, cmdline, env, cwd, timeout_ms).finish()

    def popen(self, args):
        """Starts a Windows program (a D: path) in the background; the caller waits for it."""
        self._ready()
        return subprocess.Popen(self._run_args(args), env=self.env, cwd=self.drive, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def uidriver(self, *args, exe, timeout_ms=vektest.WINDOW_TIMEOUT_MS):
        """vektest.uidriver on the windows of the processes running EXE (a D: path)."""
        if not hasattr(self, "_uidriver"):
            self._uidriver = self.put(vektest.UIDRIVER, "vek-tools\\uidriver.exe")
        p = self.wine([self._uidriver, "--timeout", str(timeout_ms), "--exe", exe] + list(args),
                      timeout=timeout_ms / 1000 + vektest.WINE_SLACK_S)
        return p.returncode, p.stdout.decode("utf-8", "replace").splitlines()

    def close(self):
        self._stop_server()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _Started(vektest.Launch):
    """Launch inside the prefix, from its drive."""

    def __init__(self, prefix, program, cmdline, env, cwd, timeout_ms):
        self.work = tempfile.mkdtemp(dir=prefix.drive, prefix="launch")
        cmdfile = os.path.join(self.work, "cmdline.txt")
        with open(cmdfile, "w", encoding="utf-8") as f:
            f.write('"' + program + '"' + (" " + cmdline if cmdline else ""))
        args = [prefix.launcher, "--timeout", str(timeout_ms), "--cmdline-file", prefix.win(cmdfile),
                "--cwd", cwd or DRIVE + "\\"]
        for k, v in (env or {}).items():
            args += ["--env", f"{k}={v}"]
        args.append("--")
        self.program = program
        # The launcher ends the program at its own time-out; this bound only
        # catches a launcher or Wine that does not come back.
        self.timeout = timeout_ms / 1000 + vektest.WINE_SLACK_S
        self.out = tempfile.TemporaryFile()
        prefix._ready()
        self.proc = subprocess.Popen(prefix._run_args(args), env=prefix.env, cwd=prefix.drive,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.DEVNULL)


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
