"""Running the engine beside a peer program, the way every peer benchmark
does: both through the Windows-side launcher (CreateProcess to exit, peak
memory sampled), alternating after warm-up runs so that a drift of the
machine hits both alike, with the Wine desktop held up for the whole series
(a desktop that starts and stops with every run adds seconds of noise).

Printed per pair: min/median/max of each program and the engine/peer ratio
of the three. No time is asserted.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import vektest  # noqa: E402
import vekarchive  # noqa: E402

RUN_TIMEOUT_MS = 3_600_000


class Program:
    """A program and its command-line tail; CODE is the exit code of a run that did its work."""

    def __init__(self, exe, cmdline="", code=0, lines=0, text_units=0):
        self.exe = exe
        self.cmdline = cmdline
        self.code = code
        self.lines = lines
        self.text_units = text_units  # UTF-16 code units of an engine script's text


class Measure:
    def __init__(self, seconds, working_set, pagefile):
        self.seconds = seconds
        self.working_set = working_set
        self.pagefile = pagefile


def run(program, temp, expected_code=None):
    """One run through the launcher with TMP and TEMP set to TEMP; returns
    Measure, or raises when the run fails."""
    expected = program.code if expected_code is None else expected_code
    os.makedirs(temp, exist_ok=True)
    exe = program.exe if re.match(r"^[A-Za-z]:", program.exe) else vektest.winpath(program.exe)
    cmdfile = os.path.join(temp, "..", "cmdline-%d.txt" % os.getpid())
    with open(cmdfile, "w", encoding="utf-8") as f:
        f.write('"%s" %s' % (exe, program.cmdline))
    args = [vektest.WINE_RUN, vektest.LAUNCHER, "--stats", "--timeout", str(RUN_TIMEOUT_MS),
            "--cmdline-file", vektest.winpath(cmdfile),
            "--env", "TMP=" + vektest.winpath(temp), "--env", "TEMP=" + vektest.winpath(temp), "--"]
    # Into a file, not a pipe: a Wine process that the run starts and that
    # stays (the desktop, a service) would hold a pipe open, and the read
    # would wait for it.
    with tempfile.TemporaryFile() as capture:
        subprocess.run(args, stdout=capture, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT_MS / 1000 + 60)
        capture.seek(0)
        out = capture.read().decode(errors="replace")
    fields = dict(re.findall(r"^(\w+): (\S+)", out, re.M))
    if "exitcode" not in fields:
        raise RuntimeError("%s: no exit code from the launcher:\n%s" % (program.exe, out))
    if int(fields["exitcode"]) != expected:
        raise RuntimeError("%s %s ended with %s, expected %d" % (program.exe, program.cmdline, fields["exitcode"],
                                                                 expected))
    return Measure(float(fields["elapsed_ms"]) / 1000, int(fields["peak_working_set"]), int(fields["peak_pagefile"]))


def rotate(programs, rounds, warmups, temp, after=None):
    """Runs every (name, Program) of PROGRAMS once per round, in turn, for
    WARMUPS + ROUNDS rounds; AFTER(name), when given, runs untimed after each
    run. Returns {name: [Measure of each counted round]}."""
    results = {name: [] for name, _ in programs}
    for round_index in range(warmups + rounds):
        for name, program in programs:
            m = run(program, temp)
            if after:
                after(name)
            if round_index >= warmups:
                results[name].append(m)
    return results


class DesktopHolder:
    """Keeps a window, and so the Wine desktop, up while the series runs."""

    def __enter__(self):
        self.proc = subprocess.Popen([vektest.WINE_RUN, "notepad.exe"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def mib(n):
    return n / (1024 * 1024)


def spread(values, unit="s", fmt="%.3f"):
    return ("%s/%s/%s %s" % (fmt, fmt, fmt, unit)) % (min(values), statistics.median(values), max(values))


def triple(values):
    return (min(values), statistics.median(values), max(values))


def ratios(engine, peer):
    """Engine/peer ratio of the min, the median and the max."""
    return tuple(e / p if p > 0 else float("inf") for e, p in zip(triple(engine), triple(peer)))


def report_pair(title, engine_runs, peer_runs, goal=None, memory=True):
    """Prints the two programs' min/median/max and their ratios; returns the median ratio."""
    e = [m.seconds for m in engine_runs]
    p = [m.seconds for m in peer_runs]
    r = ratios(e, p)
    print(title)
    print("  engine  %s" % spread(e))
    print("  peer    %s" % spread(p))
    verdict = ""
    if goal is not None:
        verdict = "  goal at most %.2f: %s" % (goal, "met" if r[1] <= goal else "MISSED")
    print("  ratio engine/peer min/median/max %.2f/%.2f/%.2f%s" % (r + (verdict,)))
    if memory:
        ew = [mib(m.working_set) for m in engine_runs]
        pw = [mib(m.working_set) for m in peer_runs]
        ep = [mib(m.pagefile) for m in engine_runs]
        pp = [mib(m.pagefile) for m in peer_runs]
        print("  peak working set: engine %s, peer %s" % (spread(ew, "MiB", "%.1f"), spread(pw, "MiB", "%.1f")))
        print("  peak pagefile:    engine %s, peer %s" % (spread(ep, "MiB", "%.1f"), spread(pp, "MiB", "%.1f")))
    sys.stdout.flush()
    return r[1]


def makensis(nsi, cwd):
    """Builds NSI with makensis in CWD; raises with its output when it fails."""
    done = subprocess.run(["makensis", "-V1", nsi], cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("makensis failed: " + done.stdout.decode(errors="replace")[-2000:])


def have_makensis():
    if shutil.which("makensis"):
        return True
    print("peer skipped: makensis not found (Debian package nsis)")
    return False


def arguments(doc, smoke_help, full_rounds, full_warmups, add=None):
    """The options every benchmark takes (--smoke, --rounds, --warmups, and
    what ADD puts on the parser); rounds and warmups default to one and none
    for a smoke run, to FULL_ROUNDS and FULL_WARMUPS otherwise. Returns the
    parser (for its error()) and the parsed options."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--smoke", action="store_true", help=smoke_help)
    if add:
        add(ap)
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--warmups", type=int)
    args = ap.parse_args()
    args.rounds = args.rounds or (1 if args.smoke else full_rounds)
    if args.warmups is None:
        args.warmups = 0 if args.smoke else full_warmups
    return ap, args


def add_placeholder_support(exe, folder, text=b"support\r\n"):
    """Appends a support archive of one small file to EXE (staged in FOLDER):
    the engine then extracts and removes a support folder as a real setup does."""
    support = os.path.join(folder, "support")
    os.makedirs(support)
    with open(os.path.join(support, "placeholder.txt"), "wb") as f:
        f.write(text)
    vekarchive.add_support_archive(exe, support)


def build_ready():
    for path in (vektest.ENGINE, vektest.LAUNCHER):
        if not os.path.exists(path):
            print("missing %s: build first" % path)
            return False
    return True
