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
    def __init__(self, display=None):
        """DISPLAY: the X display of the prefix's windows (a vektest.PrivateScreen's); default the session's."""
        self.root = tempfile.mkdtemp(prefix="vek-prefix-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"))
        if display:
            self.env["DISPLAY"] = display
        self.wine(["wineboot", "-i"])
        # Ends every process of this prefix only, then starts its services afresh.
        self.wine(["wineboot", "-k"])
        self.wine(["wineboot"])

    def wine(self, args, timeout=BOOT_TIMEOUT_S):
        return vektest.wine(args, timeout=timeout, env=self.env)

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
