"""Helpers for end-to-end tests: run Windows programs of the build under the
session's Wine (tools/wine-session.sh) and read their full exit codes through
the launcher."""
import os
import re
import select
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


# Bounds of every wait: generous, as a loaded machine is slow, but never endless.
PROGRAM_TIMEOUT_S = 120
WINDOW_TIMEOUT_MS = 60000
# Extra time Wine may need to start and end a program beyond its own bound.
WINE_SLACK_S = 60


class WaitTimeout(AssertionError):
    """A program or window did not answer within its bound (a test failure, not a hang)."""


def _wine_processes():
    """The Wine processes running now, for a time-out message: it tells a
    program that hangs from one whose helper kept the output open."""
    try:
        out = subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,args"], capture_output=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""
    lines = out.decode("utf-8", "replace").splitlines()
    return "\n".join(lines[:1] + [l for l in lines[1:] if ".exe" in l or "wine" in l])


def _wait(proc, timeout, what):
    """Waits for PROC's end; past TIMEOUT it is killed and the test fails,
    naming WHAT and the Wine processes running at that moment."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        processes = _wine_processes()
        proc.kill()
        proc.wait()
        raise WaitTimeout(f"{what} did not end within {timeout} s; processes then:\n{processes}") from None


def _run_to_files(args, timeout, **kw):
    """Runs ARGS with its output in files, not pipes: a process that Wine starts
    on the way (and that outlives the program) inherits the output, and a pipe
    would then keep the caller waiting for its end. Only the program's own end
    is waited for."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **kw)
        code = _wait(proc, timeout, " ".join(map(str, args[1:])))
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, code, out.read(), err.read())


def wine(args, timeout=PROGRAM_TIMEOUT_S, **kw):
    """Runs a Windows program directly; returns the CompletedProcess. A program
    that is still running after TIMEOUT seconds is killed and fails the test."""
    return _run_to_files([WINE_RUN] + list(args), timeout, **kw)


class Result:
    def __init__(self, code, stdout):
        self.code = code
        self.stdout = stdout

    def __repr__(self):
        return f"Result(code={self.code!r})"


class Launch:
    """A program started through the launcher; finish() waits for its exit code."""

    def __init__(self, program, cmdline="", env=None, cwd=None, timeout_ms=PROGRAM_TIMEOUT_S * 1000, wine_env=None):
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
        # The launcher ends the program at its own time-out; this bound only
        # catches a launcher or Wine that does not come back.
        self.timeout = timeout_ms / 1000 + WINE_SLACK_S
        self.program = program
        self.out = tempfile.TemporaryFile()
        # WINE_ENV: the Linux environment of another prefix (own_prefix.OwnPrefix.env).
        self.proc = subprocess.Popen([WINE_RUN] + args, stdin=subprocess.DEVNULL, stdout=self.out, env=wine_env,
                                     stderr=subprocess.DEVNULL)

    def finish(self):
        try:
            _wait(self.proc, self.timeout, f"{self.program} and its launcher")
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
        self.out.seek(0)
        out = self.out.read().decode("utf-8", "replace")
        self.out.close()
        m = re.search(r"exitcode: (\d+)", out)
        return Result(int(m.group(1)) if m else None, out)


def launch(program, cmdline="", env=None, cwd=None, timeout_ms=PROGRAM_TIMEOUT_S * 1000):
    """Starts PROGRAM (a Linux path) with the raw command-line tail CMDLINE,
    waits and returns Result with the full 32-bit exit code (None on time-out)."""
    return Launch(program, cmdline, env, cwd, timeout_ms).finish()


UIDRIVER = os.path.join(BUILD, "tools", "uidriver.exe")


def uidriver(*args, exe, timeout_ms=WINDOW_TIMEOUT_MS, wine_env=None):
    """Runs the UI driver (see tools/uidriver.cpp) on the windows of processes
    running EXE (a Linux path), so that tests side by side never touch each
    other's windows; returns (exit code, output lines). A window that does not
    appear within TIMEOUT_MS gives exit code 1 and says so in the lines."""
    p = wine([UIDRIVER, "--timeout", str(timeout_ms), "--exe", winpath(exe)] + list(args), env=wine_env,
             timeout=timeout_ms / 1000 + WINE_SLACK_S)
    return p.returncode, p.stdout.decode("utf-8", "replace").splitlines()


class PrivateScreen:
    """An Xvfb screen of its own, for a test that reads pixels: the session's
    screen is shared with every test running beside it, whose windows come
    and go over anything there. A prefix of its own started on it
    (own_prefix.OwnPrefix(display=self.display)) shows its windows here alone."""

    START_TIMEOUT_S = 30

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vek-screen-")
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-fbdir", self.folder], pass_fds=(write_end,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            ready, _, _ = select.select([f], [], [], self.START_TIMEOUT_S)
            number = f.readline().strip() if ready else ""
        if not number:
            self.close()
            raise WaitTimeout(f"Xvfb gave no display number within {self.START_TIMEOUT_S} s")
        self.display = ":" + number
        self.framebuffer = os.path.join(self.folder, "Xvfb_screen0")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            _wait(self.proc, self.START_TIMEOUT_S, "Xvfb")
        shutil.rmtree(self.folder, ignore_errors=True)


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
