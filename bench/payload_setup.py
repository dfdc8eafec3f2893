#!/usr/bin/env python3
"""A whole setup whose support archive is a 2,000-file payload, run with /s,
beside NSIS installing the same payload with /S (goal: the engine's median at
most the peer's).

    tools/wine-session.sh python3 bench/payload_setup.py [--smoke] [--rounds R] [--warmups W]

The payload is 20 folders x 100 files of 1-60 KB, semi-compressible (61 MB,
seed 1). The engine's setup is one script line with the payload as its
support archive (solid LZMA2, as vekarchive packs every support archive): the
run extracts it into its support folder and removes that folder at exit. The
peer (peer-nsis.nsi, built with makensis) installs the same files into
C:\\BenchNSIS, which is removed, untimed, after each of its runs.

To show where the engine's time goes, each round also runs the same setup
with a support archive of one small file (start-up and exit);
bench/payload_phases.exe times the extraction of the payload archive and the
support folder's removal in one process; and as many runs again write a
setup log that is polled from here, timing each step between its lines.
Printed: min/median/max of each, the ratios, what remains of the whole run,
and the steps. No time is asserted.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import peerbench
import compose  # noqa: E402  (peerbench puts tools/ on the path)
import vekarchive  # noqa: E402
import vektest  # noqa: E402
from native_install import make_payload  # noqa: E402

GOAL_RATIO = 1.00
FULL = {"folders": 20, "files": 100}
SMOKE = {"folders": 2, "files": 10}
PEER_TARGET = "C:\\BenchNSIS"
PEER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer-nsis.nsi")
PHASES = os.path.join(vektest.BUILD, "bench", "payload_phases.exe")
PHASES_TIMEOUT_S = 1800
TRACE_POLL_S = 0.002
TRACE_SHOWN_S = 0.010


def prefix_path(windows_path):
    """C:\\... inside the session's Wine prefix as a Linux path."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_" + windows_path[0].lower(),
                        *windows_path[3:].rstrip("\\").split("\\"))


def make_engine(folder, support, name="setup.exe"):
    os.makedirs(folder, exist_ok=True)
    setup = compose.Setup(title="Payload")
    setup.line("Set Variable", "BASE", "value")
    exe = compose.write_setup(os.path.join(folder, name), compose.script_data(setup), engine=vektest.ENGINE)
    vekarchive.add_support_archive(exe, support)
    return peerbench.Program(exe, "/s", 0)


def make_peer(folder, payload):
    """peer-nsis.nsi next to its payload, built with makensis."""
    os.makedirs(folder)
    shutil.copytree(payload, os.path.join(folder, "payload"))
    shutil.copyfile(PEER_SCRIPT, os.path.join(folder, "peer-nsis.nsi"))
    peerbench.makensis("peer-nsis.nsi", folder)
    shutil.rmtree(os.path.join(folder, "payload"))
    return peerbench.Program(os.path.join(folder, "nsisbench.exe"), "/S", 0)


def run_phases(archive, temp, rounds):
    """payload_phases.exe on ARCHIVE: {phase: [seconds]} of extraction and removal."""
    if not os.path.exists(PHASES):
        print("missing %s: phases skipped" % PHASES)
        return {}
    os.makedirs(temp, exist_ok=True)
    args = [vektest.WINE_RUN, PHASES, vektest.winpath(archive), vektest.winpath(temp), str(rounds)]
    out = vektest._run_to_files(args, PHASES_TIMEOUT_S).stdout.decode(errors="replace").replace("\r", "")
    phases = {}
    for name, seconds in re.findall(r"^phase (\S+) ([0-9.]+)$", out, re.M):
        phases.setdefault(name, []).append(float(seconds))
    if not phases:
        print("payload_phases printed nothing:\n" + out)
    return phases


def traced_run(program, temp):
    """One run with a setup log, polled from this side: [(line, seconds since
    the launch)] of each log line as it appeared, ending with ("exit", ...)."""
    os.makedirs(temp, exist_ok=True)
    log = os.path.join(temp, "trace.log")  # lower case: the engine lower-cases the /l= value
    if os.path.exists(log):
        os.remove(log)
    cmdfile = os.path.join(temp, "trace-cmdline.txt")
    with open(cmdfile, "w", encoding="utf-8") as f:
        f.write('"%s" %s /l=%s' % (vektest.winpath(program.exe), program.cmdline, vektest.winpath(log)))
    args = [vektest.WINE_RUN, vektest.LAUNCHER, "--timeout", str(peerbench.RUN_TIMEOUT_MS),
            "--cmdline-file", vektest.winpath(cmdfile), "--"]
    seen = []
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        while True:
            ended = proc.poll() is not None
            now = time.monotonic() - start
            try:
                with open(log, "rb") as f:
                    lines = f.read().decode("utf-16-le", "replace").split("\r\n")[:-1]
            except OSError:
                lines = []
            seen += [(line.strip(), now) for line in lines[len(seen):]]
            if ended:
                break
            time.sleep(TRACE_POLL_S)
        seen.append(("exit", time.monotonic() - start))
    return seen


def report_trace(traces):
    """Median time between consecutive log lines over the traced runs, the
    longest steps first."""
    steps = {}
    order = []
    for trace in traces:
        previous = ("launch", 0.0)
        for line, t in trace:
            key = "%s .. %s" % (previous[0], line)
            if key not in steps:
                order.append(key)
            steps.setdefault(key, []).append(t - previous[1])
            previous = (line, t)
    print("  the engine's run step by step, traced through its setup log (median of %d runs; steps of 10 ms "
          "and more):" % len(traces))
    for key in order:
        median = statistics.median(steps[key])
        if median >= TRACE_SHOWN_S:
            print("    %-52s %.3f s" % (key, median))


def main():
    _, args = peerbench.arguments(__doc__, "a small payload, one round: checks the benchmark works", 10, 2)
    size = SMOKE if args.smoke else FULL
    rounds, warmups = args.rounds, args.warmups
    if not peerbench.build_ready():
        return 1
    work = tempfile.mkdtemp(prefix="vek-bench-payload-")
    try:
        payload = os.path.join(work, "payload")
        make_payload(payload, size)
        total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(payload) for f in fs)
        engine = make_engine(os.path.join(work, "engine"), payload)
        tiny = os.path.join(work, "tiny")
        os.makedirs(tiny)
        with open(os.path.join(tiny, "placeholder.txt"), "wb") as f:
            f.write(b"support\r\n")
        programs = [("engine", engine), ("startup", make_engine(os.path.join(work, "startup"), tiny))]
        if peerbench.have_makensis():
            programs.append(("peer", make_peer(os.path.join(work, "peer"), payload)))

        def after(name):
            if name == "peer":
                shutil.rmtree(prefix_path(PEER_TARGET), ignore_errors=True)

        with peerbench.DesktopHolder():
            results = peerbench.rotate(programs, rounds, warmups, os.path.join(work, "temp"), after)
            traces = [traced_run(engine, os.path.join(work, "trace")) for _ in range(rounds)]
        archive = os.path.splitext(engine.exe)[0] + ".res"
        phases = run_phases(archive, os.path.join(work, "phases"), rounds)

        print("whole setup whose support archive is a %d-file payload (%.1f MB, archive %.1f MB), /s against "
              "NSIS /S (%d rounds after %d warm-up)" % (size["folders"] * size["files"], total / 1e6,
                                                        os.path.getsize(archive) / 1e6, rounds, warmups))
        e = [m.seconds for m in results["engine"]]
        if "peer" in results:
            peerbench.report_pair("  the whole run", results["engine"], results["peer"], GOAL_RATIO)
        else:
            print("  engine  %s" % peerbench.spread(e))
        print("  where the engine's time goes (min/median/max):")
        s = [m.seconds for m in results["startup"]]
        print("    start-up and exit (support archive of one file)  %s" % peerbench.spread(s))
        for name, label in (("extract", "extraction of the support archive"),
                            ("decode", "  of which reading and decoding (a test)"),
                            ("remove", "support-folder removal")):
            if name in phases:
                print("    %-49s %s" % (label + " (in process)", peerbench.spread(phases[name])))
        if "extract" in phases and "remove" in phases:
            rest = statistics.median(e) - statistics.median(s) - statistics.median(phases["extract"]) - \
                statistics.median(phases["remove"])
            print("    %-49s %.3f s" % ("the rest (median of the whole less the three)", rest))
        report_trace(traces)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
