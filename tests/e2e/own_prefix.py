"""A throw-away Wine prefix with a server of its own, for tests whose effects
reach every process of a prefix (a restart ends them all) or that need the
prefix's services restarted once (a freshly made prefix keeps its service
manager locked, so the Task Scheduler service cannot start there)."""
import os
import shutil
import subprocess
import tempfile

import vektest

WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver64")
BOOT_TIMEOUT_S = 180


class OwnPrefix:
    def __init__(self, display=None, sealed=False):
        """DISPLAY: the X display of the prefix's windows (a vektest.PrivateScreen's); default the session's.
        SEALED: for a test whose programs delete or move trees: the prefix has no Z: drive (the machine's
        root), real folders in place of the user-folder links to $HOME, and a throw-away drive D:
        (self.drive_d) to put setups on."""
        self.root = tempfile.mkdtemp(prefix="vek-prefix-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"))
        if display:
            self.env["DISPLAY"] = display
        self.wine(["wineboot", "-i"])
        # Ends every process of this prefix only, then starts its services afresh.
        self.wine(["wineboot", "-k"])
        if sealed:
            self._seal()
        self.wine(["wineboot"])

    def _seal(self):
        prefix = self.env["WINEPREFIX"]
        devices = os.path.join(prefix, "dosdevices")
        for name in os.listdir(devices):
            if name.lower() == "z:":
                os.unlink(os.path.join(devices, name))
        users = os.path.join(prefix, "drive_c", "users")
        for user in os.listdir(users):
            folder = os.path.join(users, user)
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    os.unlink(path)
                    os.mkdir(path)
        self.drive_d = os.path.join(self.root, "drive_d")
        os.makedirs(self.drive_d)
        os.symlink(self.drive_d, os.path.join(devices, "d:"))

    def windows_path(self, path):
        """A Linux path on drive C: or D: of this prefix as its programs see it."""
        path = os.path.abspath(path)
        drives = [("C:", os.path.join(self.env["WINEPREFIX"], "drive_c"))]
        if hasattr(self, "drive_d"):
            drives.append(("D:", self.drive_d))
        for letter, root in drives:
            if path == root or path.startswith(root + os.sep):
                rest = "" if path == root else os.path.relpath(path, root).replace(os.sep, "\\")
                return letter + "\\" + rest
        raise ValueError(path + " is on no drive of the prefix")

    def linux_path(self, windows_path):
        """C:\\... of this prefix as a Linux path."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.env["WINEPREFIX"], "drive_c", *windows_path[3:].rstrip("\\").split("\\"))

    def wine(self, args, timeout=BOOT_TIMEOUT_S, env=None, cwd=None):
        """Runs a program in this prefix; ENV adds to its environment, CWD (a Linux path on one of the
        prefix's drives) is its current folder."""
        return vektest.wine(args, timeout=timeout, env=dict(self.env, **(env or {})), cwd=cwd)

    def reg_query(self, key, value):
        """The value's data as reg.exe shows it, or None when it is not there."""
        p = self.wine(["reg", "query", key, "/v", value])
        if p.returncode != 0:
            return None
        for line in p.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == value:
                return parts[2]
        return None

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)
