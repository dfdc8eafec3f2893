"""Helpers for end-to-end tests: run Windows programs of the build under the
session's Wine (tools/wine-session.sh) and read their full exit codes through
the launcher."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("VEK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "x86_64"))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run.sh")
ENGINE = os.path.join(BUILD, "vekstub.exe")
LAUNCHER = os.path.join(BUILD, "tools", "launcher.exe")
# The engine binds the archive library when it loads: it must lie beside every copy.
ARCHIVE_LIBRARY = os.path.join(BUILD, "vek.lib")


def winpath(path):
    """Linux path -> the same file seen from Wine (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args, timeout=120, **kw):
    """Runs a Windows program directly; returns the CompletedProcess."""
    return subprocess.run([WINE_RUN] + list(args), capture_output=True, timeout=timeout, **kw)


class Result:
    def __init__(self, code, stdout):
        self.code = code
        self.stdout = stdout

    def __repr__(self):
        return f"Result(code={self.code!r})"


class Launch:
    """A program started through the launcher; finish() waits for its exit code."""

    def __init__(self, program, cmdline="", env=None, cwd=None, timeout_ms=60000):
        self.work = tempfile.mkdtemp(prefix="vek-launch-")
        line = '"' + winpath(program) + '"' + (" " + cmdline if cmdline else "")
        cmdfile = os.path.join(self.work, "cmdline.txt")
        with open(cmdfile, "w", encoding="utf-8") as f:
            f.write(line)
        args = [LAUNCHER, "--timeout", str(timeout_ms), "--cmdline-file", winpath(cmdfile)]
        for k, v in (env or {}).items():
            args += ["--env", f"{k}={v}"]
        if cwd:
            args += ["--cwd", winpath(cwd)]
        args.append("--")
        self.timeout = timeout_ms / 1000 + 60
        self.proc = subprocess.Popen([WINE_RUN] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def finish(self):
        try:
            out, _ = self.proc.communicate(timeout=self.timeout)
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
        out = out.decode("utf-8", "replace")
        m = re.search(r"exitcode: (\d+)", out)
        return Result(int(m.group(1)) if m else None, out)


def launch(program, cmdline="", env=None, cwd=None, timeout_ms=60000):
    """Starts PROGRAM (a Linux path) with the raw command-line tail CMDLINE,
    waits and returns Result with the full 32-bit exit code (None on time-out)."""
    return Launch(program, cmdline, env, cwd, timeout_ms).finish()


UIDRIVER = os.path.join(BUILD, "tools", "uidriver.exe")


def uidriver(*args, timeout_ms=20000, exe=None):
    """Runs the UI driver (see tools/uidriver.cpp); returns (exit code, output lines).
    EXE (a Linux path) limits it to the windows of processes running that program."""
    only = ["--exe", winpath(exe)] if exe else []
    p = wine([UIDRIVER, "--timeout", str(timeout_ms)] + only + list(args), timeout=timeout_ms / 1000 + 30)
    return p.returncode, p.stdout.decode("utf-8", "replace").splitlines()


class TempDirTestCase(unittest.TestCase):
    """Gives each test a scratch folder (self.tmp) that is removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vek-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def engine_copy(self, name="setup.exe", folder=None):
        """Copies the bare engine to FOLDER (default: a fresh subfolder) as NAME."""
        folder = folder or tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(folder, name)
        shutil.copyfile(ENGINE, path)
        shutil.copyfile(ARCHIVE_LIBRARY, os.path.join(folder, "vek.lib"))
        return path
